// The package's digests computed while it downloads. A background reader follows the
// contiguous finished prefix of the package in file order (pread from the page cache, in large
// blocks, never under the write lock) and feeds every byte once to the sinks. It runs at idle
// priority, so it only uses CPU time the download leaves unused; when the download ends the
// caller takes over at normal priority and hashes the unread rest, the first sink on a helper
// thread and the others on its own, so MD5 and the signature digest proceed side by side.
//
// A sink's result is good only for the exact file state it saw: the reader delivers it
// (IPackageStreamSink::Complete) only when every byte of the package was fed in order after its
// last write. Any write below the part already read, any change of the file by someone else
// (seen from its modification time, which the reader pins to a value of its own while it runs
// and which any other write moves), a read error or a size other than the package's deliver
// nothing; the checks then read the file as before.
#pragma once

#include <openssl/evp.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/FileIdentity.h"

class CWriteLock;

// Receives the package's bytes in file order.
class IPackageStreamSink {
 public:
  // A new pass over a package of size bytes begins; earlier input and results are dropped.
  virtual void Restart(uint64_t size) = 0;
  virtual void Feed(const uint8_t* data, size_t n) = 0;
  // The pass fed every byte after its last write; identity is the file as it was then.
  virtual void Complete(const base::FileIdentity& identity) = 0;

 protected:
  ~IPackageStreamSink() = default;
};

// Told about every write into the package, under the write lock.
class IPackageWriteObserver {
 public:
  virtual void BeforeWrite(int64_t offset, size_t count) = 0;
  virtual void AfterWrite() = 0;

 protected:
  ~IPackageWriteObserver() = default;
};

// A digest and the file state it belongs to.
struct StreamedFileDigest {
  base::FileIdentity identity;
  std::string hex;  // lower-case
};

// The MD5 of the whole package, as checkMD5 computes it.
class StreamedMd5 final : public IPackageStreamSink {
 public:
  StreamedMd5();
  ~StreamedMd5();
  StreamedMd5(const StreamedMd5&) = delete;
  StreamedMd5& operator=(const StreamedMd5&) = delete;
  void Restart(uint64_t size) override;
  void Feed(const uint8_t* data, size_t n) override;
  void Complete(const base::FileIdentity& identity) override;
  // The digest of the last complete pass; null when there is none.
  const StreamedFileDigest* Result() const { return m_hasResult ? &m_result : nullptr; }

 private:
  EVP_MD_CTX* m_ctx;
  bool m_ok = false;
  bool m_hasResult = false;
  StreamedFileDigest m_result;
};

class DigestReader final : public IPackageWriteObserver {
 public:
  // A gauge of the machine's idle CPU time (/proc/stat) over the last 50 ms or more, not
  // counting the calling thread's own CPU time as busy. True when it cannot be read.
  static std::function<bool()> MachineHasSpareCpu();

  struct Options {
    std::vector<IPackageStreamSink*> sinks;
    // End of the contiguous finished part of the package; called on the reader's thread only,
    // never after Finish or Stop returned.
    std::function<int64_t()> finishedPrefix;
    // Called on the reader's thread after each block with the bytes fed so far (tests).
    std::function<void(int64_t)> onProgress;
    // Asked on the reader's thread before each block while following the download: may it hash
    // now? By default only while the machine has at least half a core of idle time (besides
    // the reader's own): even at idle priority, CPU time the reader takes counts against this
    // process when other programs want every core, and the download would get less.
    std::function<bool()> spareCpu = MachineHasSpareCpu();
    // The reader's thread runs at idle priority (SCHED_IDLE). False keeps the priority it was
    // started with: for tests that wait for the reader, which at idle priority may not run for
    // minutes on a machine whose cores are all busy.
    bool idlePriority = true;
    size_t blockSize = 1u << 20;
    // Feeds of the background reader are cut to this size, so that a hand-over waits for at
    // most one such piece of work of a thread that may get little CPU time.
    size_t sliceSize = 256u << 10;
  };

  DigestReader(int64_t size, Options options);
  ~DigestReader();
  DigestReader(const DigestReader&) = delete;
  DigestReader& operator=(const DigestReader&) = delete;

  // Starts reading the package open at fd (the descriptor is duplicated); the modification
  // time is pinned under lock. False (and nothing runs) when any step fails.
  bool Start(int fd, CWriteLock& lock);
  // The whole package is in place: stops the background reader at its next slice, reads the
  // rest on the calling thread (and one helper), and delivers the results when the file is the
  // one that was read. True when the results were delivered; later calls give the same answer.
  bool Finish();
  // Ends the reader without results and joins it (cancel, failure). Safe to call twice.
  void Stop();

  void BeforeWrite(int64_t offset, size_t count) override;
  void AfterWrite() override;

  // Bytes fed so far; true once a reason to distrust the pass was seen.
  int64_t Fed() const { return m_fed.load(); }
  bool Spoiled() const { return m_spoiled.load(); }

 private:
  enum class Mode { kFollow, kHandOver, kStop };
  void Run();
  // Reads [pos, end) and feeds it; false on a read error. Every sink on this thread.
  bool FeedRange(int64_t& pos, int64_t end, uint8_t* buffer, size_t blockSize);
  // The same with the first sink on a helper thread.
  bool FeedRangeSplit(int64_t& pos, int64_t end);
  bool PinnedTimeIntact();
  void Spoil() { m_spoiled.store(true); }

  const int64_t m_size;
  Options m_options;
  std::atomic<int> m_fd{-1};  // the reader's own descriptor of the package
  struct timespec m_pinned {};
  std::thread m_thread;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::atomic<Mode> m_mode{Mode::kFollow};  // changed under m_mutex, read anywhere
  std::atomic<int64_t> m_claimed{0};        // the reader has read or is reading below this offset
  std::atomic<int64_t> m_fed{0};
  std::atomic<bool> m_spoiled{false};
  int64_t m_handedOver = 0;  // bytes the background reader fed; written by it, read after the join
  bool m_finished = false;   // Finish ran (caller's thread only)
  bool m_delivered = false;
};
