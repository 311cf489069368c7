/*
 * Keeps a date and a version in one small JSON file. CheckNewDay and RecordToolsVersion both read
 * the whole object, change their own members and write it all back, so each preserves what the
 * other stored. Neither reports a failed write.
 */
#include "telemetry/weblog/GaLog.h"

#include <json/json.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/Files.h"

namespace {

namespace fs = std::filesystem;

// The stored object; a file that cannot be read or parsed, or holds no object, gives {}.
Json::Value ReadObject(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  Json::Value root;
  if (in) {
    std::stringstream text;
    text << in.rdbuf();
    const std::string s = text.str();
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    // A failed parse may leave a partly filled value, so it is dropped; the check below then turns
    // it into an empty object.
    if (!reader->parse(s.data(), s.data() + s.size(), &root, &errors)) root = Json::Value();
  }
  if (!root.isObject()) root = Json::Value(Json::objectValue);
  return root;
}

// A member read as an integer; missing or not an integer within range counts as 0.
int IntMember(const Json::Value& object, const char* key) {
  const Json::Value& v = object[key];
  // A text such as "5" also gives 0. LocalToday never yields 0 for a month or day, so a file
  // without a date counts as a new day.
  return v.isInt() ? v.asInt() : 0;
}

bool WriteObject(const std::string& path, const Json::Value& root) {
  Json::StyledWriter writer;
  return base::WriteFileAtomically(path, writer.write(root));
}

}  // namespace

GaLogFile::GaLogFile(std::string path, std::function<UserLogDate()> today)
    : m_path(std::move(path)), m_today(std::move(today)) {}

UserLogDate GaLogFile::LocalToday() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

bool GaLogFile::CheckNewDay() const {
  if (m_path.empty()) return true;
  const UserLogDate today = m_today ? m_today() : LocalToday();
  std::error_code ec;
  Json::Value root(Json::objectValue);
  if (fs::exists(m_path, ec)) {
    // Starting from the stored object keeps "version" when the date is rewritten.
    root = ReadObject(m_path);
    if (IntMember(root, "year") == today.year && IntMember(root, "month") == today.month &&
        IntMember(root, "day") == today.day)
      return false;
  }
  root["year"] = today.year;
  root["month"] = today.month;
  root["day"] = today.day;
  WriteObject(m_path, root);
  return true;
}

void GaLogFile::RecordToolsVersion(const std::string& version) const {
  if (m_path.empty()) return;
  std::error_code ec;
  Json::Value root(Json::objectValue);
  if (fs::exists(m_path, ec)) {
    root = ReadObject(m_path);
    // A missing "version" reads as null here, fails the string test and is filled in below. An
    // equal text returns early and spares the write.
    const Json::Value& stored = root["version"];
    if (stored.isString() && stored.asString() == version) return;
  }
  root["version"] = version;
  WriteObject(m_path, root);
}
