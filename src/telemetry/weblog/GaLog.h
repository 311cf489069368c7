// galog.json in the working folder: whether this run is the first of the day, and which
// installer version last ran. The file is written with jsoncpp's styled writer (three-space
// indentation), always as a whole (a new file renamed over the old one).
#pragma once

#include <functional>
#include <string>

#include "telemetry/SingleUserLog.h"

class GaLogFile {
 public:
  // path: the galog.json file (empty: no file, nothing is read or written); today: the
  // local-date clock (empty: the system's local date).
  explicit GaLogFile(std::string path, std::function<UserLogDate()> today = {});

  // True when today differs from the stored date (then the date is written). A missing,
  // unreadable or malformed file counts as a new day; a failed write still gives true.
  bool CheckNewDay() const;
  // Stores "version" unless it already holds this text.
  void RecordToolsVersion(const std::string& version) const;

  static UserLogDate LocalToday();

 private:
  std::string m_path;
  std::function<UserLogDate()> m_today;
};
