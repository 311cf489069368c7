#include "base/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

namespace base {

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

namespace {

std::string ParentDir(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

bool WriteFileAtomically(const std::string& path, std::string_view data,
                         const AtomicWriteOptions& options) {
  return WriteFileAtomically(
      path, [data](int fd) { return WriteAll(fd, data); }, options);
}

bool WriteFileAtomically(const std::string& path, const std::function<bool(int fd)>& write,
                         const AtomicWriteOptions& options) {
  // No path names no file; without this check the temporary would land in the current folder.
  if (path.empty() || path.back() == '/') return false;
  // A name unique to this process and call, so concurrent writers never share a temporary. The
  // temporary is always new: an entry of that name (a link someone planted) makes the write
  // fail instead of being followed.
  static std::atomic<unsigned> counter{0};
  const std::string tmp =
      path + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter.fetch_add(1));
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                        options.mode.value_or(0666));
  if (fd < 0) return false;
  bool ok = (!options.mode || ::fchmod(fd, *options.mode) == 0) && write(fd) &&
            (!options.sync || ::fsync(fd) == 0);
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  if (options.sync) {
    const int dir = ::open(ParentDir(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      ::fsync(dir);
      ::close(dir);
    }
  }
  return true;
}

std::string FindInPath(const std::string& name, const std::string& pathList) {
  if (name.find('/') != std::string::npos) return name;
  const std::string list = pathList.empty() ? "/usr/local/bin:/usr/bin:/bin" : pathList;
  size_t i = 0;
  while (i <= list.size()) {
    size_t j = list.find(':', i);
    if (j == std::string::npos) j = list.size();
    const std::string dir = j > i ? list.substr(i, j - i) : ".";
    const std::string full = dir + "/" + name;
    struct stat st;
    if (::access(full.c_str(), X_OK) == 0 && ::stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode))
      return full;
    i = j + 1;
  }
  return {};
}

std::string EscapeFileName(std::string_view name, HexCase letters) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
        c == '_' || c == '-') {
      out += c;
    } else {
      out += '%';
      out += HexEncode(&c, 1, letters);
    }
  }
  return out;
}

std::string FileNamePart(std::string_view text, size_t maxBytes) {
  std::string out;
  out.reserve(std::min(text.size(), maxBytes));
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // A UTF-8 sequence is kept whole: a lead byte and the continuation bytes that follow it.
    size_t length = 1;
    if (c >= 0xC2 && c <= 0xF4) {
      const size_t wanted = c < 0xE0 ? 2 : (c < 0xF0 ? 3 : 4);
      while (length < wanted && i + length < text.size() &&
             (static_cast<unsigned char>(text[i + length]) & 0xC0) == 0x80)
        ++length;
      if (length != wanted) length = 1;
    }
    if (out.size() + length > maxBytes) break;
    if (length > 1) {
      out.append(text.substr(i, length));
    } else {
      out += c < 0x20 || c == 0x7F || c == '/' || c == '\\' ? '_' : static_cast<char>(c);
    }
    i += length;
  }
  return out;
}

}  // namespace base
