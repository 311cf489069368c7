#include "download/DigestReader.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <system_error>

#include "base/Hex.h"
#include "download/WriteLock.h"

namespace {

// How often the reader looks for newly finished blocks while following the download; Finish and
// Stop wake it at once.
constexpr auto kFollowWait = std::chrono::milliseconds(20);

bool ReadFully(int fd, uint8_t* buffer, size_t n, int64_t at) {
  size_t got = 0;
  while (got < n) {
    const ssize_t r =
        ::pread(fd, buffer + got, n - got, static_cast<off_t>(at) + static_cast<off_t>(got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

}  // namespace

StreamedMd5::StreamedMd5() : m_ctx(EVP_MD_CTX_new()) {}

StreamedMd5::~StreamedMd5() { EVP_MD_CTX_free(m_ctx); }

void StreamedMd5::Restart(uint64_t) {
  m_hasResult = false;
  m_ok = m_ctx != nullptr && EVP_DigestInit_ex(m_ctx, EVP_md5(), nullptr) == 1;
}

void StreamedMd5::Feed(const uint8_t* data, size_t n) {
  if (m_ok && n > 0 && EVP_DigestUpdate(m_ctx, data, n) != 1) m_ok = false;
}

void StreamedMd5::Complete(const base::FileIdentity& identity) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!m_ok || EVP_DigestFinal_ex(m_ctx, digest, &length) != 1 || length == 0) return;
  m_ok = false;
  m_result.identity = identity;
  m_result.hex = base::HexEncode(digest, length);
  m_hasResult = true;
}

DigestReader::DigestReader(int64_t size, Options options)
    : m_size(size), m_options(std::move(options)) {}

DigestReader::~DigestReader() { Stop(); }

bool DigestReader::Start(int fd, CWriteLock& lock) {
  if (m_fd >= 0 || m_size <= 0 || !m_options.finishedPrefix) return false;
  m_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (m_fd < 0) return false;
  bool pinned = false;
  {
    // The modification time becomes a value of the past: any later write by anyone moves it,
    // and each write of the engine puts it back (AfterWrite).
    // Without the write lock in time the digests are not streamed: the checks read the file.
    CWriteLock::Scoped guard(lock);
    if (!guard.held()) {
      ::close(m_fd);
      m_fd = -1;
      return false;
    }
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const struct timespec times[2] = {{0, UTIME_OMIT}, {now.tv_sec - 2, 0}};
    struct stat st;
    if (::futimens(m_fd, times) == 0 && ::fstat(m_fd, &st) == 0 && S_ISREG(st.st_mode)) {
      m_pinned = st.st_mtim;
      pinned = true;
    }
  }
  if (pinned) {
    for (IPackageStreamSink* sink : m_options.sinks) sink->Restart(static_cast<uint64_t>(m_size));
    try {
      m_thread = std::thread([this] { Run(); });
      return true;
    } catch (const std::system_error&) {
    }
  }
  ::close(m_fd);
  m_fd = -1;
  return false;
}

bool DigestReader::Finish() {
  if (m_finished) return m_delivered;
  if (!m_thread.joinable()) return false;
  m_finished = true;
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_mode.load() == Mode::kFollow) m_mode.store(Mode::kHandOver);
  }
  m_wake.notify_all();
  // Back to normal priority where this process may raise it (CAP_SYS_NICE or RLIMIT_NICE), so
  // the hand-over does not wait behind other work; else the idle reader competes only with the
  // threads of its own scheduling group, which are done with the download by now.
  const struct sched_param normal {};
  ::pthread_setschedparam(m_thread.native_handle(), SCHED_OTHER, &normal);
  m_thread.join();
  if (m_mode.load() == Mode::kStop) {
    ::close(m_fd);
    m_fd = -1;
    return false;
  }
  // The rest is read here, at the caller's priority: the package's bytes are all in place and
  // no write comes any more.
  int64_t pos = m_handedOver;
  m_claimed.store(m_size);
  const bool read = !m_spoiled.load() && FeedRangeSplit(pos, m_size);
  if (!read) Spoil();
  // Delivered only for the very file that was read, unchanged since, and of the package's size
  // exactly.
  const auto identity = base::IdentityOf(m_fd);
  if (!m_spoiled.load() && pos == m_size && identity &&
      identity->size == static_cast<uint64_t>(m_size) && PinnedTimeIntact()) {
    for (IPackageStreamSink* sink : m_options.sinks) sink->Complete(*identity);
    m_delivered = true;
  }
  ::close(m_fd);
  m_fd = -1;
  return m_delivered;
}

void DigestReader::Stop() {
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_mode.store(Mode::kStop);
  }
  m_wake.notify_all();
  if (m_thread.joinable()) m_thread.join();
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
}

bool DigestReader::PinnedTimeIntact() {
  struct stat st;
  return ::fstat(m_fd, &st) == 0 && st.st_mtim.tv_sec == m_pinned.tv_sec &&
         st.st_mtim.tv_nsec == m_pinned.tv_nsec;
}

void DigestReader::BeforeWrite(int64_t offset, size_t) {
  if (m_fd < 0 || m_spoiled.load()) return;
  // A write below what was read makes the digests stale; a moved time means someone else wrote.
  if (offset < m_claimed.load() || !PinnedTimeIntact()) Spoil();
}

void DigestReader::AfterWrite() {
  // No wake-up here: the reader looks for news at its own pace, so the writers pay for no
  // futex call under the write lock.
  if (m_fd < 0 || m_spoiled.load()) return;
  const struct timespec times[2] = {{0, UTIME_OMIT}, m_pinned};
  if (::futimens(m_fd, times) != 0) Spoil();
}

bool DigestReader::FeedRange(int64_t& pos, int64_t end, uint8_t* buffer, size_t blockSize) {
  while (pos < end) {
    const size_t n = static_cast<size_t>(std::min<int64_t>(end - pos, blockSize));
    if (!ReadFully(m_fd, buffer, n, pos)) return false;
    for (IPackageStreamSink* sink : m_options.sinks) sink->Feed(buffer, n);
    pos += static_cast<int64_t>(n);
    m_fed.store(pos);
    if (m_options.onProgress) m_options.onProgress(pos);
  }
  return true;
}

bool DigestReader::FeedRangeSplit(int64_t& pos, int64_t end) {
  const size_t blockSize = std::max<size_t>(m_options.blockSize, 4096);
  const std::vector<IPackageStreamSink*>& sinks = m_options.sinks;
  if (sinks.size() < 2 || end - pos <= static_cast<int64_t>(2 * blockSize)) {
    auto buffer = std::make_unique_for_overwrite<uint8_t[]>(blockSize);
    return FeedRange(pos, end, buffer.get(), blockSize);
  }
  // Two buffers: while the helper feeds the first sink one block, this thread feeds the others
  // the same block, then reads the next block into the other buffer. A block is handed to the
  // helper only once it finished the one before.
  auto buffers = std::make_unique_for_overwrite<uint8_t[]>(2 * blockSize);
  std::mutex lock;
  std::condition_variable changed;
  const uint8_t* job = nullptr;  // guarded by lock: the block the helper feeds next
  size_t jobSize = 0;
  bool done = false;  // guarded by lock: no more blocks
  bool idle = true;   // guarded by lock: the helper has no block
  std::thread helper;
  try {
    helper = std::thread([&] {
      std::unique_lock<std::mutex> guard(lock);
      for (;;) {
        changed.wait(guard, [&] { return job != nullptr || done; });
        if (job == nullptr) return;
        const uint8_t* data = job;
        const size_t n = jobSize;
        guard.unlock();
        sinks[0]->Feed(data, n);
        guard.lock();
        job = nullptr;
        idle = true;
        changed.notify_all();
      }
    });
  } catch (const std::system_error&) {
    return FeedRange(pos, end, buffers.get(), blockSize);
  }
  bool ok = true;
  for (int which = 0; pos < end; which ^= 1) {
    uint8_t* buffer = buffers.get() + static_cast<size_t>(which) * blockSize;
    const size_t n = static_cast<size_t>(std::min<int64_t>(end - pos, blockSize));
    if (!ReadFully(m_fd, buffer, n, pos)) {
      ok = false;
      break;
    }
    {
      std::unique_lock<std::mutex> guard(lock);
      changed.wait(guard, [&] { return idle; });
      job = buffer;
      jobSize = n;
      idle = false;
    }
    changed.notify_all();
    for (size_t i = 1; i < sinks.size(); ++i) sinks[i]->Feed(buffer, n);
    pos += static_cast<int64_t>(n);
    m_fed.store(pos);
    if (m_options.onProgress) m_options.onProgress(pos);
  }
  {
    std::unique_lock<std::mutex> guard(lock);
    changed.wait(guard, [&] { return idle; });
    done = true;
  }
  changed.notify_all();
  helper.join();
  return ok;
}

std::function<bool()> DigestReader::MachineHasSpareCpu() {
  struct Gauge {
    bool known = false;
    bool spare = true;
    std::chrono::steady_clock::time_point at;
    uint64_t idle = 0;
    uint64_t total = 0;
    int64_t ownNs = 0;
  };
  return [gauge = std::make_shared<Gauge>()]() {
    const auto now = std::chrono::steady_clock::now();
    if (gauge->known && now - gauge->at < std::chrono::milliseconds(50)) return gauge->spare;
    std::FILE* stat = std::fopen("/proc/stat", "re");
    if (stat == nullptr) return true;
    // "cpu  user nice system idle iowait irq softirq steal ...", in clock ticks, all cores.
    unsigned long long v[8] = {};
    const int got = std::fscanf(stat, "cpu %llu %llu %llu %llu %llu %llu %llu %llu", &v[0], &v[1],
                                &v[2], &v[3], &v[4], &v[5], &v[6], &v[7]);
    std::fclose(stat);
    if (got < 5) return true;
    struct timespec own {};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &own);
    const int64_t ownNs = static_cast<int64_t>(own.tv_sec) * 1000000000 + own.tv_nsec;
    uint64_t total = 0;
    for (int i = 0; i < got; ++i) total += v[i];
    const uint64_t idle = v[3] + v[4];
    if (gauge->known && total > gauge->total) {
      const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
      const double tickNs = 1e9 / static_cast<double>(ticksPerSecond > 0 ? ticksPerSecond : 100);
      const double spareTicks = static_cast<double>(idle - gauge->idle) +
                                static_cast<double>(ownNs - gauge->ownNs) / tickNs;
      const double wallTicks =
          static_cast<double>(
              std::chrono::duration_cast<std::chrono::nanoseconds>(now - gauge->at).count()) /
          tickNs;
      gauge->spare = spareTicks >= 0.5 * wallTicks;
    }
    gauge->known = true;
    gauge->at = now;
    gauge->idle = idle;
    gauge->total = total;
    gauge->ownNs = ownNs;
    return gauge->spare;
  };
}

void DigestReader::Run() {
  // Idle priority: the reader runs only on CPU time nothing else wants, so it never slows the
  // download; what it leaves undone is read by Finish at the caller's priority.
  const struct sched_param idle {};
  if (m_options.idlePriority) ::pthread_setschedparam(::pthread_self(), SCHED_IDLE, &idle);
  const size_t blockSize = std::max<size_t>(m_options.blockSize, 4096);
  const size_t sliceSize = std::clamp<size_t>(m_options.sliceSize, 4096, blockSize);
  auto buffer = std::make_unique_for_overwrite<uint8_t[]>(blockSize);
  int64_t pos = 0;
  for (;;) {
    const Mode mode = m_mode.load();
    if (mode != Mode::kFollow) break;
    const int64_t target =
        m_spoiled.load() ? pos : std::clamp<int64_t>(m_options.finishedPrefix(), 0, m_size);
    // Whole blocks only, but for the package's last one.
    const bool ready =
        target - pos >= static_cast<int64_t>(blockSize) || (target == m_size && pos < target);
    if (ready && (!m_options.spareCpu || m_options.spareCpu())) {
      const size_t n = static_cast<size_t>(std::min<int64_t>(target - pos, blockSize));
      m_claimed.store(pos + static_cast<int64_t>(n));
      if (!ReadFully(m_fd, buffer.get(), n, pos)) {
        Spoil();
        continue;
      }
      size_t done = 0;
      while (done < n && m_mode.load() == Mode::kFollow) {
        const size_t piece = std::min(sliceSize, n - done);
        for (IPackageStreamSink* sink : m_options.sinks) sink->Feed(buffer.get() + done, piece);
        done += piece;
        pos += static_cast<int64_t>(piece);
        m_fed.store(pos);
      }
      if (m_options.onProgress) m_options.onProgress(pos);
      continue;
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    m_wake.wait_for(lock, kFollowWait, [&] { return m_mode.load() != Mode::kFollow; });
  }
  m_handedOver = pos;
}
