#include "logging/Logging.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TestServer.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> ReadLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A local time as a time point, plus some milliseconds.
std::chrono::system_clock::time_point LocalTime(int year, int month, int day, int hour, int minute,
                                                int second, int millis) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm)) +
         std::chrono::milliseconds(millis);
}

TEST(RunTimeStamp, SeventeenDigitsOfLocalTime) {
  EXPECT_EQ(logging::RunTimeStamp(LocalTime(2026, 3, 5, 7, 8, 9, 45)), "20260305070809045");
  EXPECT_EQ(logging::RunTimeStamp(LocalTime(1999, 12, 31, 23, 59, 59, 999)), "19991231235959999");
  EXPECT_EQ(logging::RunTimeStamp(LocalTime(2030, 1, 1, 0, 0, 0, 0)), "20300101000000000");
  EXPECT_EQ(logging::RunTimeStamp().size(), 17u);
}

TEST(LogFilePath, StemIsTheFileNameOfThePackageAddressWithoutItsExtension) {
  const std::pair<const char*, const char*> stems[] = {
      {"https://dl.example.com/files/Product_Setup.exe", "Product_Setup"},
      {"https://dl.example.com/files/product.setup.v2.exe", "product.setup.v2"},
      {"https://dl.example.com/files/installer", "installer"},
      {"https://dl.example.com/files/", ""},
      {"Product.exe", "Product"},
      {"", ""},
      {"https://dl.example.com/../../etc/passwd.x", "passwd"},
  };
  for (const auto& [url, stem] : stems) EXPECT_EQ(logging::LogFileStem(url), stem) << url;

  EXPECT_EQ(
      logging::LogFilePath("/var/tmp/work", "https://h/a/Prod_Setup.exe", "20260305070809045"),
      "/var/tmp/work/Prod_Setup_20260305070809045.log");
  EXPECT_EQ(logging::LogFilePath("/var/tmp/work/", "https://h/a/Prod_Setup.exe", "1"),
            "/var/tmp/work/Prod_Setup_1.log");
}

// The logger is process-wide; the tests below reconfigure it one after another.
class DefaultLoggerTest : public testing::Test {
 protected:
  std::string NewLogFile() {
    std::string stamp = logging::RunTimeStamp();
    // Two runs never share a millisecond: wait for the clock to move on.
    while (stamp == last_stamp_) stamp = logging::RunTimeStamp();
    last_stamp_ = stamp;
    return logging::LogFilePath(work_.path(), "https://dl.example/files/Product_Setup.exe", stamp);
  }
  vqtest::TempDir work_;
  std::string last_stamp_;
};

// A run log line: "YYYY-MM-DD hh:mm:ss,mmm--[Thread](<id>) <message>".
struct LogLine {
  std::string thread;
  std::string message;
};
std::optional<LogLine> ParseLine(const std::string& line) {
  const std::string shape = "####-##-## ##:##:##,###--[Thread](";
  if (line.size() < shape.size()) return std::nullopt;
  for (size_t i = 0; i < shape.size(); ++i) {
    const bool digit = line[i] >= '0' && line[i] <= '9';
    if (shape[i] == '#' ? !digit : line[i] != shape[i]) return std::nullopt;
  }
  const size_t close = line.find(") ", shape.size());
  if (close == std::string::npos || close == shape.size()) return std::nullopt;
  LogLine parsed;
  parsed.thread = line.substr(shape.size(), close - shape.size());
  if (parsed.thread.find_first_of(" \t") != std::string::npos) return std::nullopt;
  parsed.message = line.substr(close + 2);
  return parsed;
}

TEST_F(DefaultLoggerTest, InfoLinesGoToTheFileInTheRunFormat) {
  const std::string path = NewLogFile();
  logging::ConfigureDefaultLogger(path);
  VQ_LOG << " Wait exit " << 1 << ", size = " << 42.5;
  VQ_LOG << " second";

  const std::vector<std::string> lines = ReadLines(path);
  ASSERT_EQ(lines.size(), 2u) << path;
  const std::optional<LogLine> first = ParseLine(lines[0]);
  ASSERT_TRUE(first) << lines[0];
  EXPECT_EQ(first->message, " Wait exit 1, size = 42.5");
  const std::optional<LogLine> second = ParseLine(lines[1]);
  ASSERT_TRUE(second) << lines[1];
  EXPECT_EQ(second->message, " second");
  EXPECT_EQ(first->thread, second->thread);
}

TEST_F(DefaultLoggerTest, EachRunWritesItsOwnFile) {
  const std::string first = NewLogFile();
  logging::ConfigureDefaultLogger(first);
  VQ_LOG << " run one";
  const std::string second = NewLogFile();
  ASSERT_NE(first, second);
  logging::ConfigureDefaultLogger(second);
  VQ_LOG << " run two";

  const std::vector<std::string> one = ReadLines(first);
  const std::vector<std::string> two = ReadLines(second);
  ASSERT_EQ(one.size(), 1u);
  ASSERT_EQ(two.size(), 1u);
  EXPECT_NE(one[0].find(" run one"), std::string::npos);
  EXPECT_NE(two[0].find(" run two"), std::string::npos);
}

TEST_F(DefaultLoggerTest, FatalLineDoesNotEndTheProcess) {
  const std::string path = NewLogFile();
  logging::ConfigureDefaultLogger(path);
  CLOG(FATAL, "default") << " fatal but harmless";
  EXPECT_TRUE(el::Loggers::hasFlag(el::LoggingFlag::DisableApplicationAbortOnFatalLog));
  EXPECT_FALSE(el::Loggers::hasFlag(el::LoggingFlag::LogDetailedCrashReason));
  // Still running and still logging.
  VQ_LOG << " after fatal";
  const std::vector<std::string> lines = ReadLines(path);
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find(" after fatal"), std::string::npos);
}

TEST_F(DefaultLoggerTest, LinesShowTheWritingThread) {
  const std::string path = NewLogFile();
  logging::ConfigureDefaultLogger(path);
  VQ_LOG << " from main";
  std::thread worker([] { VQ_LOG << " from worker"; });
  worker.join();

  const std::vector<std::string> lines = ReadLines(path);
  ASSERT_EQ(lines.size(), 2u);
  const std::optional<LogLine> main_line = ParseLine(lines[0]);
  const std::optional<LogLine> worker_line = ParseLine(lines[1]);
  ASSERT_TRUE(main_line) << lines[0];
  ASSERT_TRUE(worker_line) << lines[1];
  EXPECT_EQ(main_line->message, " from main");
  EXPECT_EQ(worker_line->message, " from worker");
  EXPECT_NE(main_line->thread, worker_line->thread);
}

TEST_F(DefaultLoggerTest, ConcurrentWritersProduceWholeLines) {
  const std::string path = NewLogFile();
  logging::ConfigureDefaultLogger(path);
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([t] {
      for (int i = 0; i < 50; ++i) VQ_LOG << " writer " << t << " line " << i;
    });
  }
  for (std::thread& w : writers) w.join();
  const std::vector<std::string> lines = ReadLines(path);
  ASSERT_EQ(lines.size(), 200u);
  for (const std::string& line : lines) EXPECT_TRUE(ParseLine(line)) << line;
}

}  // namespace
