#include "download/DigestReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <system_error>

#include "base/Hex.h"
#include "download/WriteLock.h"

namespace {

// Longest wait for news while following the download; a write wakes the reader sooner.
constexpr auto kFollowWait = std::chrono::milliseconds(20);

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
    std::lock_guard<CWriteLock> guard(lock);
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
  if (!m_thread.joinable()) return false;
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_mode == Mode::kFollow) m_mode = Mode::kFinish;
  }
  m_wake.notify_all();
  m_thread.join();
  ::close(m_fd);
  m_fd = -1;
  return m_delivered;
}

void DigestReader::Stop() {
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_mode = Mode::kStop;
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
  if (m_fd < 0) return;
  if (!m_spoiled.load()) {
    const struct timespec times[2] = {{0, UTIME_OMIT}, m_pinned};
    if (::futimens(m_fd, times) != 0) Spoil();
  }
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    ++m_writes;
  }
  m_wake.notify_one();
}

void DigestReader::Run() {
  const size_t blockSize = std::max<size_t>(m_options.blockSize, 4096);
  auto buffer = std::make_unique_for_overwrite<uint8_t[]>(blockSize);
  int64_t pos = 0;
  uint64_t seenWrites = 0;
  for (;;) {
    Mode mode;
    {
      std::lock_guard<std::mutex> guard(m_mutex);
      mode = m_mode;
      seenWrites = m_writes;
    }
    if (mode == Mode::kStop) return;
    const int64_t target = m_spoiled.load() ? pos
                           : mode == Mode::kFinish
                               ? m_size
                               : std::clamp<int64_t>(m_options.finishedPrefix(), 0, m_size);
    if (pos < target) {
      const size_t n = static_cast<size_t>(std::min<int64_t>(target - pos, blockSize));
      m_claimed.store(pos + static_cast<int64_t>(n));
      size_t got = 0;
      while (got < n) {
        const ssize_t r = ::pread(m_fd, buffer.get() + got, n - got, pos + static_cast<off_t>(got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += static_cast<size_t>(r);
      }
      if (got < n) {
        Spoil();
        continue;
      }
      for (IPackageStreamSink* sink : m_options.sinks) sink->Feed(buffer.get(), n);
      pos += static_cast<int64_t>(n);
      m_fed.store(pos);
      if (m_options.onProgress) m_options.onProgress(pos);
      continue;
    }
    if (mode == Mode::kFinish) {
      // Delivered only for the very file that was read, unchanged since, and of the package's
      // size exactly.
      const auto identity = base::IdentityOf(m_fd);
      if (!m_spoiled.load() && pos == m_size && identity &&
          identity->size == static_cast<uint64_t>(m_size) && PinnedTimeIntact()) {
        for (IPackageStreamSink* sink : m_options.sinks) sink->Complete(*identity);
        m_delivered = true;
      }
      return;
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    m_wake.wait_for(lock, kFollowWait,
                    [&] { return m_mode != Mode::kFollow || m_writes != seenWrites; });
  }
}
