// The package's digests computed while it downloads: the bytes reach the sinks in file order
// exactly once, for fresh, resumed and already complete downloads; a package changed behind the
// reader (during or after the download) delivers nothing, and checkMD5 then reads the file.
#include "download/DigestReader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "DownloadTestSupport.h"
#include "download/DownLoadImpl.h"
#include "download/DownloadTypes.h"
#include "download/EngineLimits.h"
#include "download/WriteLock.h"
#include "platform/NamedMutex.h"
#include "tests/support/Files.h"
#include "tests/support/ScopedOverride.h"
#include "tests/support/TestServer.h"
#include "tests/support/WaitUntil.h"

namespace {

using download_test::RangeServer;
using vqtest::JsonArray;
using vqtest::JsonObject;

constexpr int64_t kMiB = 1048576;

// Keeps every byte fed, and whether the pass completed.
class RecordingSink final : public IPackageStreamSink {
 public:
  void Restart(uint64_t size) override {
    std::lock_guard<std::mutex> lock(mutex);
    bytes.clear();
    bytes.reserve(size);
    complete = false;
    ++restarts;
  }
  void Feed(const uint8_t* data, size_t n) override {
    std::lock_guard<std::mutex> lock(mutex);
    bytes.append(reinterpret_cast<const char*>(data), n);
  }
  void Complete(const base::FileIdentity&) override {
    std::lock_guard<std::mutex> lock(mutex);
    complete = true;
  }
  std::mutex mutex;
  std::string bytes;
  bool complete = false;
  int restarts = 0;
};

std::optional<base::FileIdentity> IdentityOfPath(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  std::optional<base::FileIdentity> id = base::IdentityOf(fd);
  if (fd >= 0) ::close(fd);
  return id;
}

// Flips one byte of the file through a descriptor of its own, as another program would.
void FlipByte(const std::string& path, off_t at) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  unsigned char b = 0;
  ASSERT_EQ(::pread(fd, &b, 1, at), 1);
  b ^= 0x5A;
  ASSERT_EQ(::pwrite(fd, &b, 1, at), 1);
  ::close(fd);
}

class DigestReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(RangeServer().Started()) << RangeServer().Error();
    ClearLocalContentLengths();
    EngineLimits limits;
    limits.rangeTimeoutSec = 4;
    limits.probeRetrySleepMs = 5;
    limits_.Set(limits);
  }
  void TearDown() override { RangeServer().Control(JsonObject{{"release", true}}); }

  std::string Serve(const std::string& name, size_t size, uint32_t seed) {
    return download_test::ServePackage(dir_.Path(), name, size, seed);
  }
  std::string Url(const std::string& name) { return RangeServer().BaseUrl() + "/pkg/" + name; }

  // One session; streaming when sinks are given.
  int Download(const std::string& name, bool stream,
               std::function<void(int64_t)> onProgress = nullptr) {
    CDownLoadImpl::Hooks hooks;
    hooks.processorCount = 2;
    hooks.isNetworkAlive = [] { return true; };
    if (stream) hooks.digestSinks = {&md5_, &recorder_};
    hooks.onDigestProgress = std::move(onProgress);
    // The reader follows whatever the load: it may hash at any time, and at normal priority (the
    // tests wait for it).
    hooks.digestSpareCpu = [] { return true; };
    hooks.digestIdlePriority = false;
    CDownLoadImpl driver(hooks);
    std::string cdn;
    return driver.SuperDownloadFile(Url(name), local_, cdn);
  }

  vqtest::ScopedOverride<EngineLimits> limits_{GetEngineLimits, SetEngineLimits};
  vqtest::TempDir dir_;
  std::string local_ = dir_.Path() + "/package.exe";
  download_test::EventRecorder events_;
  StreamedMd5 md5_;
  RecordingSink recorder_;
};

struct StreamCase {
  const char* name;
  bool stream;
  bool resume;    // a first session stalls half-way; the second resumes
  bool complete;  // the package is already complete on disk before the session
};

class StreamCaseTest : public DigestReaderTest, public ::testing::WithParamInterface<StreamCase> {};

// Whatever the session has to do, the sinks see exactly the package, in order, and the MD5
// check takes the streamed digest; without sinks the session downloads the same.
TEST_P(StreamCaseTest, SinksSeeThePackageInOrderOnce) {
  const StreamCase& c = GetParam();
  const size_t size = 3 * 4194304 + 777;
  const std::string data = Serve("s", size, 21);
  if (c.resume) {
    limits_.Edit([](EngineLimits& l) {
      l.stallMs = 1500;
      l.rangeTimeoutSec = 1;
    });
    // The second range stalls half-way, the third always fails.
    RangeServer().Control(JsonObject{
        {"faults",
         JsonArray{JsonObject{{"kind", "stall"}, {"after", 1000000}, {"start", 4194304}},
                   JsonObject{{"kind", "status"}, {"status", 503}, {"start", 8388608}}}}});
    ASSERT_EQ(Download("s", c.stream), NO_SPEED_TIMEOUT);
    EXPECT_FALSE(recorder_.complete);
    EXPECT_EQ(md5_.Result(), nullptr);
    RangeServer().Control(JsonObject{{"faults", JsonArray{}}, {"release", true}});
    limits_.Set(EngineLimits());
  }
  if (c.complete) {
    ASSERT_EQ(Download("s", false), DOWNLOAD_SUCCESS);
  }
  ASSERT_EQ(Download("s", c.stream), DOWNLOAD_SUCCESS);
  ASSERT_TRUE(download_test::ReadFile(local_) == data);
  CDownLoadImpl impl;
  if (!c.stream) {
    EXPECT_EQ(recorder_.restarts, 0);
    EXPECT_EQ(md5_.Result(), nullptr);
    EXPECT_EQ(impl.checkMD5(local_, download_test::Md5Of(data), "", "1"), 1);
    return;
  }
  EXPECT_TRUE(recorder_.complete);
  EXPECT_TRUE(recorder_.bytes == data) << "fed " << recorder_.bytes.size() << " bytes";
  const StreamedFileDigest* streamed = md5_.Result();
  ASSERT_NE(streamed, nullptr);
  EXPECT_EQ(streamed->hex, download_test::Md5Of(data));
  EXPECT_EQ(IdentityOfPath(local_), streamed->identity);
  EXPECT_EQ(impl.checkMD5(local_, download_test::Md5Of(data), "", "1", streamed), 1);
  // The streamed digest is what checkMD5 reports for this file state.
  StreamedFileDigest wrong = *streamed;
  wrong.hex = std::string(32, '0');
  EXPECT_EQ(CDownLoadImpl::FileMd5Hex(local_, &wrong), wrong.hex);
}

INSTANTIATE_TEST_SUITE_P(Sessions, StreamCaseTest,
                         ::testing::Values(StreamCase{"fresh", true, false, false},
                                           StreamCase{"resumed", true, true, false},
                                           StreamCase{"complete", true, false, true},
                                           StreamCase{"off", false, false, false},
                                           StreamCase{"off_resumed", false, true, false}),
                         [](const auto& test) { return std::string(test.param.name); });

// A byte rewritten behind the reader, while ranges still arrive or after the download: nothing
// is delivered, or what was delivered no longer matches the file, so checkMD5 reads the file
// and sees the change.
TEST_F(DigestReaderTest, PackageChangedBehindTheReaderIsReadAgain) {
  const size_t size = 3 * 4194304 + 777;
  const std::string data = Serve("w", size, 22);
  // The last range stalls until the reader has passed the byte and the byte was rewritten.
  RangeServer().Control(JsonObject{
      {"faults", JsonArray().Append(JsonObject{
                     {"kind", "stall"}, {"after", 1000}, {"start", 8388608}, {"times", 1}})}});
  std::atomic<bool> rewritten{false};
  int result = 0;
  std::thread session([&] {
    result = Download("w", true, [&](int64_t fed) {
      if (fed >= 2 * kMiB && !rewritten.load()) {
        // Between two of the engine's writes, as a write by someone else is seen: one that lands
        // while an engine write is under way is masked when that write pins the time back.
        CWriteLock lock;
        CWriteLock::Scoped held(lock);
        ASSERT_TRUE(held.held());
        FlipByte(local_, 100);
        rewritten.store(true);
      }
    });
  });
  ASSERT_TRUE(vqtest::WaitUntil([&] { return rewritten.load(); }, std::chrono::seconds(20)));
  RangeServer().Control(JsonObject{{"release", true}});
  session.join();
  ASSERT_EQ(result, DOWNLOAD_SUCCESS);
  EXPECT_FALSE(recorder_.complete);
  EXPECT_EQ(md5_.Result(), nullptr);
  std::string changed = data;
  changed[100] = static_cast<char>(changed[100] ^ 0x5A);
  ASSERT_TRUE(download_test::ReadFile(local_) == changed);
  CDownLoadImpl impl;
  EXPECT_EQ(impl.checkMD5(local_, download_test::Md5Of(data), "", "1", md5_.Result()), 0);

  // After the download: the digest was delivered, then the file changed.
  RangeServer().Control(JsonObject{{"faults", JsonArray{}}});
  const std::string second = Serve("w2", size, 23);
  std::filesystem::remove(local_);
  std::filesystem::remove(local_ + ".xml");
  ASSERT_EQ(Download("w2", true), DOWNLOAD_SUCCESS);
  ASSERT_NE(md5_.Result(), nullptr);
  FlipByte(local_, static_cast<off_t>(size - 1));
  std::string changedSecond = second;
  changedSecond[size - 1] = static_cast<char>(changedSecond[size - 1] ^ 0x5A);
  EXPECT_EQ(CDownLoadImpl::FileMd5Hex(local_, md5_.Result()), download_test::Md5Of(changedSecond));
  EXPECT_EQ(impl.checkMD5(local_, download_test::Md5Of(second), "", "1", md5_.Result()), 0);
}

// The package write lock held without end elsewhere (another process of ours that hangs, or
// one that took it first): the reader's set-up and every write wait a bounded time and fail,
// so the download ends as a stall instead of hanging at 0 %; once the lock is free again the
// next session finishes the package.
TEST_F(DigestReaderTest, AWriteLockHeldElsewhereEndsTheDownloadInsteadOfHangingIt) {
  vqtest::TempDir runtime;  // lock files of this test only
  const char* before = std::getenv("VQ_RUNTIME_DIR");
  const std::optional<std::string> saved =
      before ? std::optional<std::string>(before) : std::nullopt;
  ::setenv("VQ_RUNTIME_DIR", runtime.Path().c_str(), 1);
  struct Restore {
    std::optional<std::string> value;
    ~Restore() {
      if (value) ::setenv("VQ_RUNTIME_DIR", value->c_str(), 1);
      else ::unsetenv("VQ_RUNTIME_DIR");
    }
  } restore{saved};
  limits_.Edit([](EngineLimits& l) {
    l.stallMs = 1500;
    l.writeLockWaitMs = 200;
  });
  const std::string data = Serve("held", 2 * 4194304 + 5, 31);
  platform::NamedMutex holder("mutex_for_downloadthread");
  ASSERT_TRUE(holder.Lock(0));

  download_test::LogCapture log;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Download("held", true), NO_SPEED_TIMEOUT);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  EXPECT_TRUE(log.Contains(" Package write lock mutex_for_downloadthread not free within 200 ms"));
  EXPECT_FALSE(md5_.Result());

  holder.Unlock();
  EXPECT_EQ(Download("held", true), DOWNLOAD_SUCCESS);
  EXPECT_TRUE(vqtest::ReadFile(local_) == data);
}

// The readers on their own: a write of the engine below what was read spoils the pass, and so
// does a change of the file by anyone else; an intact pass delivers once it is told to finish,
// each sink's rest read on a thread of its own.
TEST(DigestReaderUnitTest, WritesBelowTheReadPartSpoilThePass) {
  vqtest::TempDir dir;
  const std::string path = dir.Path() + "/p.bin";
  const std::string data = download_test::WritePackage(path, 3 * kMiB + 5, 3);
  struct Case {
    const char* name;
    std::function<void(DigestReader&, const std::string&)> act;
    bool delivered;
  };
  const Case cases[] = {
      {"intact", [](DigestReader& r, const std::string&) { r.AfterWrite(); }, true},
      {"engine_rewrite",
       [](DigestReader& r, const std::string&) {
         r.BeforeWrite(10, 1);
         r.AfterWrite();
       },
       false},
      {"foreign_write", [](DigestReader&, const std::string& p) { FlipByte(p, 5); }, false},
      {"foreign_then_engine_write",
       [](DigestReader& r, const std::string& p) {
         FlipByte(p, 5);
         r.BeforeWrite(3 * kMiB, 1);
         r.AfterWrite();
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    download_test::WriteFile(path, data);
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::atomic<int64_t> prefix{kMiB};
    RecordingSink sink;
    StreamedMd5 md5Sink;
    DigestReader::Options options;
    options.sinks = {&md5Sink, &sink};
    options.finishedPrefix = [&] { return prefix.load(); };
    options.blockSize = 65536;
    options.spareCores = [] { return 64.0; };
    options.idlePriority = false;  // the test waits for the readers' first megabyte
    DigestReader reader(static_cast<int64_t>(data.size()), options);
    CWriteLock lock;
    ASSERT_TRUE(reader.Start(fd, lock));
    ASSERT_TRUE(vqtest::WaitUntil([&] { return reader.Fed() == kMiB; }, std::chrono::seconds(10)));
    c.act(reader, path);
    prefix.store(static_cast<int64_t>(data.size()));
    EXPECT_EQ(reader.Finish(), c.delivered);
    EXPECT_EQ(sink.complete, c.delivered);
    if (c.delivered) {
      EXPECT_TRUE(sink.bytes == data);
      ASSERT_NE(md5Sink.Result(), nullptr);
      EXPECT_EQ(md5Sink.Result()->hex, download_test::Md5Of(data));
      EXPECT_EQ(md5Sink.Result()->identity, IdentityOfPath(path));
    } else {
      EXPECT_EQ(md5Sink.Result(), nullptr);
    }
    ::close(fd);
  }
}

// Without spare CPU time the reader hashes nothing while the download runs; the hand-over then
// reads the whole package, and the result is the same.
TEST(DigestReaderUnitTest, NoSpareCpuLeavesEverythingToTheHandOver) {
  vqtest::TempDir dir;
  const std::string path = dir.Path() + "/p.bin";
  const std::string data = download_test::WritePackage(path, 2 * kMiB + 9, 4);
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::atomic<int> asked{0};
  RecordingSink sink;
  StreamedMd5 md5Sink;
  DigestReader::Options options;
  options.sinks = {&md5Sink, &sink};
  options.finishedPrefix = [&] { return static_cast<int64_t>(data.size()); };
  options.blockSize = 65536;
  options.spareCores = [&] {
    asked.fetch_add(1);
    return 0.0;
  };
  options.idlePriority = false;  // the test waits for the reader's questions
  DigestReader reader(static_cast<int64_t>(data.size()), options);
  CWriteLock lock;
  ASSERT_TRUE(reader.Start(fd, lock));
  ASSERT_TRUE(vqtest::WaitUntil([&] { return asked.load() >= 3; }, std::chrono::seconds(10)));
  EXPECT_EQ(reader.Fed(), 0);
  EXPECT_TRUE(reader.Finish());
  EXPECT_TRUE(reader.Finish());  // a second call gives the same answer
  EXPECT_TRUE(sink.bytes == data);
  ASSERT_NE(md5Sink.Result(), nullptr);
  EXPECT_EQ(md5Sink.Result()->hex, download_test::Md5Of(data));
  ::close(fd);
}

// With spare cores each sink is fed on a reader of its own: a sink that takes long (here: one
// whose first feed waits until released) does not hold the other back.
TEST(DigestReaderUnitTest, WithSpareCoresEachSinkIsFedOnItsOwn) {
  vqtest::TempDir dir;
  const std::string path = dir.Path() + "/p.bin";
  const std::string data = download_test::WritePackage(path, 2 * kMiB + 11, 5);
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  class HeldSink final : public IPackageStreamSink {
   public:
    void Restart(uint64_t) override {}
    void Feed(const uint8_t*, size_t n) override {
      std::unique_lock<std::mutex> lock(m);
      entered = true;
      changed.notify_all();
      changed.wait(lock, [&] { return released; });
      fed += n;
    }
    void Complete(const base::FileIdentity&) override { complete = true; }
    std::mutex m;
    std::condition_variable changed;
    bool entered = false, released = false, complete = false;
    size_t fed = 0;
  } held;
  RecordingSink sink;
  DigestReader::Options options;
  options.sinks = {&held, &sink};
  options.finishedPrefix = [&] { return static_cast<int64_t>(data.size()); };
  options.blockSize = 65536;
  options.spareCores = [] { return 64.0; };
  options.idlePriority = false;  // the test waits for the readers
  DigestReader reader(static_cast<int64_t>(data.size()), options);
  CWriteLock lock;
  ASSERT_TRUE(reader.Start(fd, lock));
  ASSERT_TRUE(vqtest::WaitUntil(
      [&] {
        std::lock_guard<std::mutex> guard(sink.mutex);
        return sink.bytes.size() == data.size();
      },
      std::chrono::seconds(20)));
  {
    std::lock_guard<std::mutex> guard(held.m);
    EXPECT_EQ(held.fed, 0u);
    held.released = true;
  }
  held.changed.notify_all();
  EXPECT_TRUE(reader.Finish());
  EXPECT_TRUE(sink.bytes == data);
  EXPECT_TRUE(sink.complete);
  EXPECT_TRUE(held.complete);
  EXPECT_EQ(held.fed, data.size());
  ::close(fd);
}

// With spare time for one reader only, one block at a time is hashed, always for the sink
// furthest behind: neither sink gets more than a block ahead of the other.
TEST(DigestReaderUnitTest, WithOneSpareCoreTheSinksTakeTurns) {
  vqtest::TempDir dir;
  const std::string path = dir.Path() + "/p.bin";
  const std::string data = download_test::WritePackage(path, 3 * kMiB + 13, 6);
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  constexpr size_t kBlock = 65536;
  struct Shared {
    std::mutex m;
    size_t fed[2] = {0, 0};
    int feeding = 0, mostAtOnce = 0;
    size_t widestGap = 0;
  } shared;
  class TurnSink final : public IPackageStreamSink {
   public:
    TurnSink(Shared& s, int i) : s_(s), i_(i) {}
    void Restart(uint64_t) override {}
    void Feed(const uint8_t*, size_t n) override {
      {
        std::lock_guard<std::mutex> lock(s_.m);
        s_.mostAtOnce = std::max(s_.mostAtOnce, ++s_.feeding);
        const size_t other = s_.fed[1 - i_];
        s_.widestGap = std::max(s_.widestGap, s_.fed[i_] > other ? s_.fed[i_] - other : 0);
      }
      std::this_thread::yield();
      std::lock_guard<std::mutex> lock(s_.m);
      --s_.feeding;
      s_.fed[i_] += n;
    }
    void Complete(const base::FileIdentity&) override {}

   private:
    Shared& s_;
    int i_;
  } first(shared, 0), second(shared, 1);
  DigestReader::Options options;
  options.sinks = {&first, &second};
  options.finishedPrefix = [&] { return static_cast<int64_t>(data.size()); };
  options.blockSize = kBlock;
  options.sliceSize = kBlock;
  options.spareCores = [] { return 1.0; };
  options.idlePriority = false;  // the test waits for the readers
  DigestReader reader(static_cast<int64_t>(data.size()), options);
  CWriteLock lock;
  ASSERT_TRUE(reader.Start(fd, lock));
  ASSERT_TRUE(vqtest::WaitUntil([&] { return reader.Fed() == static_cast<int64_t>(data.size()); },
                                std::chrono::seconds(20)));
  EXPECT_TRUE(reader.Finish());
  std::lock_guard<std::mutex> guard(shared.m);
  EXPECT_EQ(shared.mostAtOnce, 1);
  EXPECT_LE(shared.widestGap, kBlock);
  EXPECT_EQ(shared.fed[0], data.size());
  EXPECT_EQ(shared.fed[1], data.size());
  ::close(fd);
}

}  // namespace
