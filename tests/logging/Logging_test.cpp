/*
 * Points the process-wide default logger at a fresh file in a temporary folder, writes lines
 * through it and reads the file back to compare what arrived. One parser checks the shape of a
 * line, and later tests use it to drop time and thread and compare bare messages. The folding
 * tests add a four-line memory and a clock moved by hand, so window ends come exactly when a test
 * wants them. Logger, fold options and clock outlive a single test, so a test configures its own
 * file before it writes.
 */
#include "logging/Logging.h"

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ScopedOverride.h"
#include "tests/support/TestServer.h"

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty list, so a missing log shows up as a wrong line
// count in the caller.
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
  // tm counts years from 1900 and months from 0: 2026 is stored as 126, March as 2.
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // Lets mktime find out whether daylight saving applies; the 0 left by the initializer would
  // shift summer times by an hour in zones that have it.
  tm.tm_isdst = -1;
  // time_t is used for whole seconds here, so the milliseconds are added to the time point
  // afterwards.
  return std::chrono::system_clock::from_time_t(std::mktime(&tm)) +
         std::chrono::milliseconds(millis);
}

TEST(RunTimeStamp, SeventeenDigitsOfLocalTime) {
  // One-digit fields show the zero padding: hour 7 becomes 07 and 45 ms becomes 045, which gives 4
  // + 5 * 2 + 3 = 17 digits.
  EXPECT_EQ(logging::RunTimeStamp(LocalTime(2026, 3, 5, 7, 8, 9, 45)), "20260305070809045");
  EXPECT_EQ(logging::RunTimeStamp(LocalTime(1999, 12, 31, 23, 59, 59, 999)), "19991231235959999");
  EXPECT_EQ(logging::RunTimeStamp(LocalTime(2030, 1, 1, 0, 0, 0, 0)), "20300101000000000");
  // The current time cannot be compared with a fixed text, so only its length is checked.
  EXPECT_EQ(logging::RunTimeStamp().size(), 17u);
}

TEST(LogFilePath, StemIsTheFileNameOfThePackageAddressWithoutItsExtension) {
  // Only the last extension is cut, so inner dots stay. An address that ends in a slash has an
  // empty stem, and dot-dot segments have no effect because just the part after the last slash
  // counts.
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
  // A slash at the end of the folder is not doubled.
  EXPECT_EQ(logging::LogFilePath("/var/tmp/work/", "https://h/a/Prod_Setup.exe", "1"),
            "/var/tmp/work/Prod_Setup_1.log");
}

// The logger is process-wide; the tests below reconfigure it one after another.
class DefaultLoggerTest : public testing::Test {
 protected:
  // Gives a path whose stamp differs from the one handed out before it in the same test, by asking
  // for stamps until the millisecond changes.
  std::string NewLogFile() {
    std::string stamp = logging::RunTimeStamp();
    // Two runs never share a millisecond: wait for the clock to move on.
    while (stamp == lastStamp_) stamp = logging::RunTimeStamp();
    lastStamp_ = stamp;
    return logging::LogFilePath(work_.Path(), "https://dl.example/files/Product_Setup.exe", stamp);
  }
  vqtest::TempDir work_;
  // Empty at the start of each test, so the first call does not wait.
  std::string lastStamp_;
};

// A run log line: "YYYY-MM-DD hh:mm:ss,mmm--[Thread](<id>) <message>".
struct LogLine {
  // The text between the parentheses, compared but never interpreted as a number.
  std::string thread;
  // Everything after the separator, including the leading space that callers write themselves.
  std::string message;
};
// Compares the fixed head character by character, with # standing for a digit, then takes the
// thread id up to the first closing parenthesis followed by a space. A head followed by "77)
// second" gives thread "77" and message " second". Values are not range-checked: a month of 99
// would pass.
std::optional<LogLine> ParseLine(const std::string& line) {
  const std::string shape = "####-##-## ##:##:##,###--[Thread](";
  // Must come first, since the loop below indexes the line by positions of the shape.
  if (line.size() < shape.size()) return std::nullopt;
  for (size_t i = 0; i < shape.size(); ++i) {
    const bool digit = line[i] >= '0' && line[i] <= '9';
    if (shape[i] == '#' ? !digit : line[i] != shape[i]) return std::nullopt;
  }
  const size_t close = line.find(") ", shape.size());
  // A parenthesis found right at the end of the shape means an empty thread id.
  if (close == std::string::npos || close == shape.size()) return std::nullopt;
  LogLine parsed;
  parsed.thread = line.substr(shape.size(), close - shape.size());
  // White space here means the parenthesis that was found belongs to the message and the id was
  // never closed.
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
  // Exactly two lines: the logger adds no header of its own, and both can be read without a flush
  // call.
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
  // From here on lines go to the second file; the counts below show that neither file received the
  // other's line.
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
  // Easylogging++ ends the process on a fatal line by default, so reaching the next statement is
  // already part of the test.
  CLOG(FATAL, "default") << " fatal but harmless";
  EXPECT_TRUE(el::Loggers::hasFlag(el::LoggingFlag::DisableApplicationAbortOnFatalLog));
  EXPECT_FALSE(el::Loggers::hasFlag(el::LoggingFlag::LogDetailedCrashReason));
  // Still running and still logging.
  VQ_LOG << " after fatal";
  const std::vector<std::string> lines = ReadLines(path);
  ASSERT_FALSE(lines.empty());
  // Looks just at the last line, so the number of lines the fatal entry takes does not matter.
  EXPECT_NE(lines.back().find(" after fatal"), std::string::npos);
}

TEST_F(DefaultLoggerTest, LinesShowTheWritingThread) {
  const std::string path = NewLogFile();
  logging::ConfigureDefaultLogger(path);
  VQ_LOG << " from main";
  std::thread worker([] { VQ_LOG << " from worker"; });
  // Joining before the file is read makes the order certain: the main thread's line was written
  // before the worker started.
  worker.join();

  const std::vector<std::string> lines = ReadLines(path);
  ASSERT_EQ(lines.size(), 2u);
  const std::optional<LogLine> mainLine = ParseLine(lines[0]);
  const std::optional<LogLine> workerLine = ParseLine(lines[1]);
  ASSERT_TRUE(mainLine) << lines[0];
  ASSERT_TRUE(workerLine) << lines[1];
  EXPECT_EQ(mainLine->message, " from main");
  EXPECT_EQ(workerLine->message, " from worker");
  EXPECT_NE(mainLine->thread, workerLine->thread);
}

TEST_F(DefaultLoggerTest, ConcurrentWritersProduceWholeLines) {
  const std::string path = NewLogFile();
  logging::ConfigureDefaultLogger(path);
  std::vector<std::thread> writers;
  // Four threads with 50 lines each make the 200 expected below. Their order is left open, so only
  // the count and the shape are checked; a line torn by another writer would break one of them.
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

// The messages of the log file, in order.
std::vector<std::string> Messages(const std::string& path) {
  std::vector<std::string> messages;
  for (const std::string& line : ReadLines(path)) {
    const std::optional<LogLine> parsed = ParseLine(line);
    // A line of the wrong shape is kept with a mark instead of being dropped, so the comparison
    // fails and shows it.
    messages.push_back(parsed ? parsed->message : "unparsed: " + line);
  }
  return messages;
}

// A reader of the log flushes it while another thread writes: each line reaches the file once.
TEST_F(DefaultLoggerTest, AFlushWhileLinesAreWrittenWritesEachLineOnce) {
  const std::string path = NewLogFile();
  logging::ConfigureDefaultLogger(path);
  constexpr int kLines = 2000;
  // Set after the writer's last line; until then the main thread flushes without pause, so flushes
  // and writes overlap.
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < kLines; ++i) VQ_LOG << " line " << i;
    done = true;
  });
  while (!done) logging::FlushLogFile();
  writer.join();
  std::vector<std::string> expected;
  for (int i = 0; i < kLines; ++i) expected.push_back(" line " + std::to_string(i));
  // With a single writer the order is fixed, so a lost, doubled or swapped line shows up as a
  // difference.
  EXPECT_EQ(Messages(path), expected);
}

// A clock the test moves by hand.
std::chrono::steady_clock::time_point g_now{};

// Folds with a 30 second window, a memory of four lines and g_now as the clock, so time stands
// still unless a test adds to it. g_now is not reset between tests; they only rely on how far they
// move it.
class FoldingTest : public DefaultLoggerTest {
 protected:
  FoldingTest() {
    // Counts still pending from earlier lines are written before the options change, so they
    // cannot turn up in this test's file.
    logging::FlushRepeats();
    fold_.Set({.window = std::chrono::seconds(30), .lines = 4, .clock = [] { return g_now; }});
  }
  // The body runs before fold_ is destroyed, so the last counts are written while the test's
  // options still hold.
  ~FoldingTest() override { logging::FlushRepeats(); }
  vqtest::ScopedOverride<logging::FoldOptions> fold_{logging::GetFoldOptions,
                                                     logging::SetFoldOptions};
};

TEST_F(FoldingTest, RepeatsWithinTheWindowAreCountedAndTheCountFollowsOnce) {
  const std::string path = NewLogFile();
  logging::ConfigureDefaultLogger(path);
  // The two texts alternate, so a repeat is recognised even when it does not directly follow its
  // original. Each is written once and counted 499 times.
  for (int i = 0; i < 500; ++i) {
    VQ_LOG << " Request Range: (2, 4194303) 4194304-8388607";
    VQ_LOG << " Range answer refused, status 503";
  }
  VQ_LOG << " Other " << 1;
  g_now += std::chrono::seconds(29);
  // Raises this text's count from 499 to 500 and writes nothing.
  VQ_LOG << " Range answer refused, status 503";  // still within the window
  EXPECT_EQ(Messages(path),
            (std::vector<std::string>{" Request Range: (2, 4194303) 4194304-8388607",
                                      " Range answer refused, status 503", " Other 1"}));
  // The first line after the window brings the counts, then the repeated text is new again.
  g_now += std::chrono::seconds(1);
  // Now 30 seconds have passed, and reaching the window's length is enough to end it. The counts
  // come out in the order the texts first appeared; the line written only once gets none.
  VQ_LOG << " Range answer refused, status 503";
  EXPECT_EQ(Messages(path),
            (std::vector<std::string>{
                " Request Range: (2, 4194303) 4194304-8388607", " Range answer refused, status 503",
                " Other 1",
                " Request Range: (2, 4194303) 4194304-8388607 \xE2\x80\xA6 repeated 499 times",
                " Range answer refused, status 503 \xE2\x80\xA6 repeated 500 times",
                " Range answer refused, status 503"}));
}

TEST_F(FoldingTest, TheOldestLineGoesFirstWhenTooManyAreRemembered) {
  const std::string path = NewLogFile();
  logging::ConfigureDefaultLogger(path);
  VQ_LOG << " a";
  VQ_LOG << " a";
  // The memory holds a, b, c and d when e arrives, so a leaves and its count is written just ahead
  // of e. The a after that is new and pushes out b, which had no repeats and so leaves no count
  // line.
  for (const char* text : {" b", " c", " d", " e"}) VQ_LOG << text;  // four remembered: " a" goes
  VQ_LOG << " a";
  EXPECT_EQ(Messages(path),
            (std::vector<std::string>{" a", " b", " c", " d", " a \xE2\x80\xA6 repeated 1 time",
                                      " e", " a"}));
}

TEST_F(FoldingTest, CountsAreWrittenAtTheEndAndBeforeAnotherLogFileBegins) {
  const std::string first = NewLogFile();
  logging::ConfigureDefaultLogger(first);
  for (int i = 0; i < 3; ++i) VQ_LOG << " twice and more";
  const std::string second = NewLogFile();
  // The open count of 2 goes to the first file before the switch, next to the text it belongs to.
  logging::ConfigureDefaultLogger(second);
  VQ_LOG << " twice and more";  // new in the new file
  VQ_LOG << " twice and more";
  // No later line or window end would bring out the second file's count, so it is asked for here.
  logging::FlushRepeats();
  EXPECT_EQ(Messages(first),
            (std::vector<std::string>{" twice and more",
                                      " twice and more \xE2\x80\xA6 repeated 2 times"}));
  EXPECT_EQ(Messages(second),
            (std::vector<std::string>{" twice and more",
                                      " twice and more \xE2\x80\xA6 repeated 1 time"}));
}

TEST_F(FoldingTest, WithoutAWindowEveryLineIsWritten) {
  // A window of zero switches folding off, so equal lines in a row all reach the file.
  fold_.Edit([](logging::FoldOptions& o) { o.window = std::chrono::milliseconds(0); });
  const std::string path = NewLogFile();
  logging::ConfigureDefaultLogger(path);
  for (int i = 0; i < 3; ++i) VQ_LOG << " same";
  EXPECT_EQ(Messages(path), std::vector<std::string>(3, " same"));
}

TEST_F(FoldingTest, RepeatsFromManyThreadsAreAllCounted) {
  const std::string path = NewLogFile();
  logging::ConfigureDefaultLogger(path);
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t)
    writers.emplace_back([] {
      // Whichever thread comes first writes the line; the other 4 * 250 - 1 = 999 are counted. The
      // clock does not move, so no window ends in between.
      for (int i = 0; i < 250; ++i) VQ_LOG << " wait befor thread";
    });
  for (std::thread& w : writers) w.join();
  // Needed after the join: the count would otherwise still be pending when the file is read.
  logging::FlushRepeats();
  EXPECT_EQ(Messages(path),
            (std::vector<std::string>{" wait befor thread",
                                      " wait befor thread \xE2\x80\xA6 repeated 999 times"}));
}

}  // namespace

namespace {

// A note asked for at every question is logged once per destination: once before the log file
// exists, once more into the file.
TEST(LogOnce, OncePerDestination) {
  vqtest::TempDir dir;
  const std::string note = " LogOnce test note " + std::to_string(std::time(nullptr));
  logging::ConfigureDefaultLogger(dir.Path() + "/first.log");
  logging::LogOnce(note);
  logging::LogOnce(note);
  logging::ConfigureDefaultLogger(dir.Path() + "/second.log");
  logging::LogOnce(note);
  logging::LogOnce(note);
  // The whole text decides: a note that merely begins like an earlier one is a note of its own.
  logging::LogOnce(note + " other");
  logging::FlushLogFile();
  // Compares line ends, because time and thread vary in front. The longer note therefore does not
  // count as the shorter one, and the size check keeps the start position from wrapping below
  // zero.
  auto count = [&](const std::string& file, const std::string& text) {
    int n = 0;
    for (const std::string& line : ReadLines(dir.Path() + "/" + file))
      if (line.size() >= text.size() &&
          line.compare(line.size() - text.size(), text.size(), text) == 0)
        ++n;
    return n;
  };
  EXPECT_EQ(count("first.log", note), 1);
  EXPECT_EQ(count("second.log", note), 1);
  EXPECT_EQ(count("second.log", note + " other"), 1);
  logging::ConfigureDefaultLogger("");
}

}  // namespace
