// The package's digests computed while it downloads. Background readers follow the contiguous
// finished prefix of the package in file order (pread from the page cache, in large blocks,
// never under the write lock) and feed every byte once to each sink. Each sink has a lane of
// its own (its position in the file), and there is one reader thread per sink: with spare cores
// the MD5 and the signature digest are computed side by side, on a busy machine one thread at
// a time feeds the sink furthest behind. The readers run at idle priority and only while the
// machine has idle CPU time, so they never slow the download; when the download ends the
// caller takes over at normal priority and hashes each sink's unread rest, every sink on a
// thread of its own.
//
// A sink's result is good only for the exact file state it saw: it is delivered
// (IPackageStreamSink::Complete) only when every byte of the package was fed in order after its
// last write. Any write below the part already read, any change of the file by someone else
// (seen from its modification time, which is pinned to a value of its own while the readers run
// and which any other write moves), a read error or a size other than the package's deliver
// nothing; the checks then read the file as before.
#pragma once

#include <openssl/evp.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <ctime>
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
  // A gauge of the machine's idle CPU time (/proc/stat) over the last 50 ms or more, in cores,
  // not counting the CPU time ownCpuNs reports (the readers' own, in nanoseconds) as busy.
  // The whole machine's cores when /proc/stat cannot be read. One caller at a time.
  static std::function<double()> MachineSpareCores(std::function<int64_t()> ownCpuNs);

  struct Options {
    std::vector<IPackageStreamSink*> sinks;
    // End of the contiguous finished part of the package; called on the readers' threads, one
    // call at a time, never after Finish or Stop returned.
    std::function<int64_t()> finishedPrefix;
    // Called with the bytes fed to every sink so far, each time that grows, one call at a time,
    // on a reader's thread or the caller's of Finish (tests).
    std::function<void(int64_t)> onProgress;
    // The cores the readers may use now, asked before each block while following the download
    // (one call at a time): a reader hashes only while there is half a core for it, and a
    // whole further core for each other reader hashing at the time. Empty (the default): the
    // machine's idle time, the readers' own CPU time counted as idle (MachineSpareCores). Even
    // at idle priority, CPU time the readers take counts against this process when other
    // programs want every core, and the download would get less.
    std::function<double()> spareCores;
    // The readers' threads run at idle priority (SCHED_IDLE). False keeps the priority they were
    // started with: for tests that wait for the readers, which at idle priority may not run for
    // minutes on a machine whose cores are all busy.
    bool idlePriority = true;
    size_t blockSize = 1u << 20;
    // Feeds of the background readers are cut to this size, so that a hand-over waits for at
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
  // The whole package is in place: stops the background readers at their next slice, reads
  // each sink's rest on the calling thread and helpers, and delivers the results when the file
  // is the one that was read. True when the results were delivered; later calls give the same
  // answer.
  bool Finish();
  // Ends the readers without results and joins them (cancel, failure). Safe to call twice.
  void Stop();

  void BeforeWrite(int64_t offset, size_t count) override;
  void AfterWrite() override;

  // Bytes fed to every sink so far; true once a reason to distrust the pass was seen.
  int64_t Fed() const { return m_fed.load(); }
  bool Spoiled() const { return m_spoiled.load(); }

 private:
  enum class Mode { kFollow, kHandOver, kStop };
  // One sink and how far it was fed. fed and busy change under m_mutex while the readers run;
  // the sink is fed by the reader that marked it busy, then (after the join) by one thread of
  // Finish.
  struct Lane {
    IPackageStreamSink* sink = nullptr;
    std::atomic<int64_t> fed{0};
    bool busy = false;
  };
  // A background reader: its thread and its CPU clock (for the gauge).
  struct Reader {
    std::thread thread;
    std::atomic<clockid_t> clock{0};
    std::atomic<bool> clockKnown{false};
  };
  void Run(Reader& self);
  // The lane a reader may feed next, under m_mutex: not busy, a whole block (or the package's
  // last bytes) ready below target, the least fed first; null when none.
  Lane* NextLane(int64_t target, int64_t blockSize);
  bool MayHashOneMore();
  int64_t ReadersCpuNs() const;
  // Reads [lane.fed, end) and feeds it to the lane's sink; false on a read error.
  bool FeedRest(Lane& lane, int64_t end);
  // Publishes the bytes fed to every sink (m_fed, onProgress) when that grew.
  void NoteProgress();
  bool PinnedTimeIntact();
  void Spoil() { m_spoiled.store(true); }

  const int64_t m_size;
  Options m_options;
  std::atomic<int> m_fd{-1};  // the readers' own descriptor of the package
  struct timespec m_pinned {};
  std::vector<std::unique_ptr<Lane>> m_lanes;
  std::vector<std::unique_ptr<Reader>> m_readers;
  std::function<double()> m_spareCores;  // used under m_mutex
  std::mutex m_mutex;
  std::condition_variable m_wake;
  int m_hashing = 0;                        // readers feeding a block now; under m_mutex
  uint64_t m_released = 0;                  // blocks the readers finished; under m_mutex
  std::mutex m_progressMutex;               // one onProgress call at a time
  std::atomic<Mode> m_mode{Mode::kFollow};  // changed under m_mutex, read anywhere
  std::atomic<int64_t> m_claimed{0};        // a reader has read or is reading below this offset
  std::atomic<int64_t> m_fed{0};
  std::atomic<bool> m_spoiled{false};
  bool m_started = false;   // Start ran the readers (caller's thread only)
  bool m_finished = false;  // Finish ran (caller's thread only)
  bool m_delivered = false;
};
