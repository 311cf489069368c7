// Test data that is slow to make (signed packages, signature fixtures) is made once per day and
// key and shared by every test process of the build (ctest runs each test case in its own
// process). A set is made under a lock into a temporary folder and renamed into place, so
// readers only ever see complete sets; sets of other days or keys are removed.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace vqtest {

// The folder cache/set-<day>-<key> holding a complete set, made by make(folder) when missing
// (make creates the folder and returns "" on success, else why it failed). "" with *error set
// when the set cannot be had.
inline std::string SharedBuiltSet(const std::string& cache, const std::string& key,
                                  const std::function<std::string(const std::string&)>& make,
                                  std::string* error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(cache, ec);
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char day[16];
  std::strftime(day, sizeof day, "%Y%m%d", &utc);
  const std::string dir = cache + "/set-" + day + "-" + key;
  const std::string marker = "/complete";
  if (fs::is_regular_file(dir + marker)) return dir;

  const int lock = open((cache + "/lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lock < 0 || flock(lock, LOCK_EX) != 0) {
    if (lock >= 0) close(lock);
    *error = "cannot lock the cache " + cache;
    return "";
  }
  std::string failure;
  if (!fs::is_regular_file(dir + marker)) {
    for (const auto& entry : fs::directory_iterator(cache, ec)) {
      if (entry.is_directory() && entry.path().filename().string().rfind("set-", 0) == 0)
        fs::remove_all(entry.path(), ec);
    }
    std::string temp = cache + "/tmp-XXXXXX";
    if (mkdtemp(temp.data()) == nullptr) {
      failure = "cannot make a folder in the cache " + cache;
    } else {
      const std::string set = temp + "/set";
      failure = make(set);
      if (failure.empty()) {
        std::ofstream(set + marker).put('\n');
        fs::rename(set, dir, ec);
        if (ec) failure = "cannot move the set into place: " + ec.message();
      }
      fs::remove_all(temp, ec);
    }
  }
  close(lock);
  if (!failure.empty()) {
    *error = failure;
    return "";
  }
  return dir;
}

}  // namespace vqtest
