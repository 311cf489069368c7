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
  if (m_fd >= 0 || m_started || m_size <= 0 || !m_options.finishedPrefix || m_options.sinks.empty())
    return false;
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
    for (IPackageStreamSink* sink : m_options.sinks) {
      sink->Restart(static_cast<uint64_t>(m_size));
      m_lanes.push_back(std::make_unique<Lane>());
      m_lanes.back()->sink = sink;
    }
    m_spareCores = m_options.spareCores ? m_options.spareCores
                                        : MachineSpareCores([this] { return ReadersCpuNs(); });
    // One reader per sink: each may feed any sink, one sink at a time. The list is complete
    // before the first thread starts (the gauge reads it).
    for (size_t i = 0; i < m_lanes.size(); ++i) m_readers.push_back(std::make_unique<Reader>());
    for (auto& reader : m_readers) {
      try {
        reader->thread = std::thread([this, r = reader.get()] { Run(*r); });
      } catch (const std::system_error&) {
        break;
      }
      m_started = true;
    }
    if (m_started) return true;
    m_readers.clear();
  }
  m_lanes.clear();
  ::close(m_fd);
  m_fd = -1;
  return false;
}

bool DigestReader::Finish() {
  if (m_finished) return m_delivered;
  if (!m_started) return false;
  m_finished = true;
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_mode.load() == Mode::kFollow) m_mode.store(Mode::kHandOver);
  }
  m_wake.notify_all();
  // Back to normal priority where this process may raise it (CAP_SYS_NICE or RLIMIT_NICE), so
  // the hand-over does not wait behind other work; else the idle readers compete only with the
  // threads of their own scheduling group, which are done with the download by now.
  const struct sched_param normal {};
  for (auto& reader : m_readers)
    if (reader->thread.joinable())
      ::pthread_setschedparam(reader->thread.native_handle(), SCHED_OTHER, &normal);
  for (auto& reader : m_readers)
    if (reader->thread.joinable()) reader->thread.join();
  if (m_mode.load() == Mode::kStop) {
    ::close(m_fd);
    m_fd = -1;
    return false;
  }
  // Each sink's rest is read here, at the caller's priority, every sink on a thread of its own
  // (the caller's for the first): the package's bytes are all in place and no write comes any
  // more.
  m_claimed.store(m_size);
  bool read = !m_spoiled.load();
  if (read) {
    std::vector<Lane*> left;
    for (auto& lane : m_lanes)
      if (lane->fed.load() < m_size) left.push_back(lane.get());
    std::vector<std::thread> helpers;
    std::vector<char> ok(left.size(), 1);
    size_t here = 0;  // lanes from here on are fed by this thread
    for (size_t i = 1; i < left.size(); ++i) {
      try {
        helpers.emplace_back(
            [this, lane = left[i], flag = &ok[i]] { *flag = FeedRest(*lane, m_size) ? 1 : 0; });
      } catch (const std::system_error&) {
        break;
      }
    }
    here = helpers.size() + 1;
    if (!left.empty()) ok[0] = FeedRest(*left[0], m_size) ? 1 : 0;
    for (size_t i = here; i < left.size(); ++i) ok[i] = FeedRest(*left[i], m_size) ? 1 : 0;
    for (std::thread& helper : helpers) helper.join();
    for (char lane : ok) read = read && lane != 0;
  }
  if (!read) Spoil();
  bool complete = true;
  for (auto& lane : m_lanes) complete = complete && lane->fed.load() == m_size;
  // Delivered only for the very file that was read, unchanged since, and of the package's size
  // exactly.
  const auto identity = base::IdentityOf(m_fd);
  if (!m_spoiled.load() && complete && identity &&
      identity->size == static_cast<uint64_t>(m_size) && PinnedTimeIntact()) {
    for (auto& lane : m_lanes) lane->sink->Complete(*identity);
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
  for (auto& reader : m_readers)
    if (reader->thread.joinable()) reader->thread.join();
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
  // No wake-up here: the readers look for news at their own pace, so the writers pay for no
  // futex call under the write lock.
  if (m_fd < 0 || m_spoiled.load()) return;
  const struct timespec times[2] = {{0, UTIME_OMIT}, m_pinned};
  if (::futimens(m_fd, times) != 0) Spoil();
}

bool DigestReader::FeedRest(Lane& lane, int64_t end) {
  const size_t blockSize = std::max<size_t>(m_options.blockSize, 4096);
  auto buffer = std::make_unique_for_overwrite<uint8_t[]>(blockSize);
  int64_t pos = lane.fed.load();
  while (pos < end) {
    const size_t n = static_cast<size_t>(std::min<int64_t>(end - pos, blockSize));
    if (!ReadFully(m_fd, buffer.get(), n, pos)) return false;
    lane.sink->Feed(buffer.get(), n);
    pos += static_cast<int64_t>(n);
    lane.fed.store(pos);
    NoteProgress();
  }
  return true;
}

void DigestReader::NoteProgress() {
  std::lock_guard<std::mutex> guard(m_progressMutex);
  int64_t least = m_size;
  for (auto& lane : m_lanes) least = std::min(least, lane->fed.load());
  if (least <= m_fed.load()) return;
  m_fed.store(least);
  if (m_options.onProgress) m_options.onProgress(least);
}

int64_t DigestReader::ReadersCpuNs() const {
  int64_t total = 0;
  for (const auto& reader : m_readers) {
    struct timespec used {};
    if (reader->clockKnown.load() && ::clock_gettime(reader->clock.load(), &used) == 0)
      total += static_cast<int64_t>(used.tv_sec) * 1000000000 + used.tv_nsec;
  }
  return total;
}

std::function<double()> DigestReader::MachineSpareCores(std::function<int64_t()> ownCpuNs) {
  struct Gauge {
    bool known = false;
    double spare = 0;
    std::chrono::steady_clock::time_point at;
    uint64_t idle = 0;
    uint64_t total = 0;
    int64_t ownNs = 0;
  };
  const double cores = std::max(1u, std::thread::hardware_concurrency());
  return [gauge = std::make_shared<Gauge>(), own = std::move(ownCpuNs), cores]() {
    const auto now = std::chrono::steady_clock::now();
    if (gauge->known && now - gauge->at < std::chrono::milliseconds(50)) return gauge->spare;
    std::FILE* stat = std::fopen("/proc/stat", "re");
    if (stat == nullptr) return cores;
    // "cpu  user nice system idle iowait irq softirq steal ...", in clock ticks, all cores.
    unsigned long long v[8] = {};
    const int got = std::fscanf(stat, "cpu %llu %llu %llu %llu %llu %llu %llu %llu", &v[0], &v[1],
                                &v[2], &v[3], &v[4], &v[5], &v[6], &v[7]);
    std::fclose(stat);
    if (got < 5) return cores;
    const int64_t ownNs = own ? own() : 0;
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
      gauge->spare = wallTicks > 0 ? spareTicks / wallTicks : 0;
    }
    gauge->known = true;
    gauge->at = now;
    gauge->idle = idle;
    gauge->total = total;
    gauge->ownNs = ownNs;
    return gauge->spare;
  };
}

DigestReader::Lane* DigestReader::NextLane(int64_t target, int64_t blockSize) {
  Lane* next = nullptr;
  for (auto& lane : m_lanes) {
    const int64_t fed = lane->fed.load();
    const bool ready = target - fed >= blockSize || (target == m_size && fed < target);
    if (!lane->busy && ready && (next == nullptr || fed < next->fed.load())) next = lane.get();
  }
  return next;
}

bool DigestReader::MayHashOneMore() {
  // Half a core for the first reader, and a further core for each one more.
  return m_spareCores() >= 0.5 + m_hashing;
}

void DigestReader::Run(Reader& self) {
  // Idle priority: the readers run only on CPU time nothing else wants, so they never slow the
  // download; what they leave undone is read by Finish at the caller's priority.
  const struct sched_param idle {};
  if (m_options.idlePriority) ::pthread_setschedparam(::pthread_self(), SCHED_IDLE, &idle);
  clockid_t clock{};
  if (::pthread_getcpuclockid(::pthread_self(), &clock) == 0) {
    self.clock.store(clock);
    self.clockKnown.store(true);
  }
  const int64_t blockSize = static_cast<int64_t>(std::max<size_t>(m_options.blockSize, 4096));
  const size_t sliceSize =
      std::clamp<size_t>(m_options.sliceSize, 4096, static_cast<size_t>(blockSize));
  auto buffer = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(blockSize));
  std::unique_lock<std::mutex> lock(m_mutex);
  while (m_mode.load() == Mode::kFollow) {
    const int64_t target =
        m_spoiled.load() ? 0 : std::clamp<int64_t>(m_options.finishedPrefix(), 0, m_size);
    Lane* lane = m_spoiled.load() ? nullptr : NextLane(target, blockSize);
    if (lane == nullptr || !MayHashOneMore()) {
      const uint64_t seen = m_released;
      m_wake.wait_for(lock, kFollowWait,
                      [&] { return m_mode.load() != Mode::kFollow || m_released != seen; });
      continue;
    }
    // Whole blocks only, but for the package's last one.
    const int64_t from = lane->fed.load();
    const size_t n = static_cast<size_t>(std::min<int64_t>(target - from, blockSize));
    if (from + static_cast<int64_t>(n) > m_claimed.load())
      m_claimed.store(from + static_cast<int64_t>(n));
    lane->busy = true;
    ++m_hashing;
    lock.unlock();
    int64_t pos = from;
    if (ReadFully(m_fd, buffer.get(), n, from)) {
      for (size_t done = 0; done < n && m_mode.load() == Mode::kFollow;) {
        const size_t piece = std::min(sliceSize, n - done);
        lane->sink->Feed(buffer.get() + done, piece);
        done += piece;
        pos += static_cast<int64_t>(piece);
        lane->fed.store(pos);
      }
    } else {
      Spoil();
    }
    NoteProgress();
    lock.lock();
    lane->busy = false;
    --m_hashing;
    // Another reader may take this sink, or hash now that this one stops.
    ++m_released;
    m_wake.notify_all();
  }
}
