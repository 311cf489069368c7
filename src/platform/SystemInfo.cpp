// Facts about this machine: time, OS, architecture, network, root volume.
#include "platform/SystemInfo.h"

#include <arpa/inet.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "base/Hex.h"
#include "base/Numbers.h"
#include "platform/Detail.h"
#include "platform/EnvironmentSettings.h"
#include "platform/Paths.h"

namespace platform {

// Answers questions about the host from system calls, /proc, /sys and os-release. Several lookups
// honour an environment override first and then try sources in order, moving on when one yields
// nothing. Failures surface as empty, false, nullopt or a default name, not as errors. The
// default-route MAC is found by naming the interface first and then reading its sysfs address,
// through the same reader the adapter listing uses. The functions keep no state between calls.
uint32_t GetTickCount() {
  struct timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  // Computed in 64 bits so that only the final cast truncates: 5 s and 250000000 ns give 5250, and
  // 4294967296 ms gives 0. Compare ticks by unsigned subtraction, which survives the wrap.
  uint64_t ms =
      static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);  // wraps like GetTickCount after 49.7 days
}

namespace {

// Value of an os-release assignment: shell-like quoting with "..." (backslash escapes) or '...'.
std::string UnquoteOsReleaseValue(const std::string& raw) {
  std::string out;
  // Holds the quote character currently open, or 0 outside quotes. The other kind of quote is then
  // ordinary text, so "it's" in double quotes keeps its apostrophe.
  char quote = 0;
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (quote == 0 && (c == '"' || c == '\'')) {
      quote = c;
    } else if (quote != 0 && c == quote) {
      quote = 0;
    } else if (c == '\\' && quote != '\'' && i + 1 < raw.size()) {
      // Takes the next character literally, so an escaped quote does not close the string. Inside
      // single quotes, or as the last character, a backslash is copied as it is.
      out += raw[++i];
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string OsPrettyName() {
  std::string file = detail::Env(env::kOsRelease);
  std::ifstream in;
  if (!file.empty()) {
    in.open(file);
  } else {
    in.open("/etc/os-release");
    // Tried only when the /etc file cannot be opened; an override path that fails to open gets no
    // such fallback and ends in "Linux".
    if (!in) in.open("/usr/lib/os-release");
  }
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
    // 12 is the length of "PRETTY_NAME=". The first such line decides the result, even when its
    // value is empty.
    std::string value = UnquoteOsReleaseValue(line.substr(12));
    while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) value.pop_back();
    return value.empty() ? "Linux" : value;
  }
  return "Linux";
}

std::string MachineArch() {
  struct utsname u;
  if (::uname(&u) != 0) return {};
  return u.machine;
}

bool Is64BitSystem() {
  const std::string m = MachineArch();
  // Names such as x86_64, aarch64 and ppc64le contain "64"; the two listed by name are 64-bit
  // machines that do not.
  return m.find("64") != std::string::npos || m == "alpha" || m == "s390x";
}

bool IsNetworkAlive() {
  std::string forced = detail::Env(env::kNetworkAlive);
  // Any value other than "0" or "1" falls through to the real check.
  if (forced == "0") return false;
  if (forced == "1") return true;
  struct ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return false;
  bool alive = false;
  for (struct ifaddrs* a = list; a != nullptr && !alive; a = a->ifa_next) {
    // getifaddrs can list an interface without an address, and reading its family would then
    // dereference null.
    if (a->ifa_addr == nullptr) continue;
    const int family = a->ifa_addr->sa_family;
    if (family != AF_INET && family != AF_INET6) continue;
    const unsigned flags = a->ifa_flags;
    // One address on a running, non-loopback interface is enough. This shows local connectivity,
    // not that the internet can be reached.
    alive = (flags & IFF_UP) && (flags & IFF_RUNNING) && !(flags & IFF_LOOPBACK);
  }
  ::freeifaddrs(list);
  return alive;
}

namespace {

// Needs 16 readable bytes and groups them 4-2-2-2-6, giving the usual 8-4-4-4-12 digits.
std::string FormatUuid(const unsigned char* b) {
  return base::HexEncode(b, 4) + "-" + base::HexEncode(b + 4, 2) + "-" + base::HexEncode(b + 6, 2) +
         "-" + base::HexEncode(b + 8, 2) + "-" + base::HexEncode(b + 10, 6);
}

bool ReadAt(int fd, off_t offset, void* buf, size_t size) {
  // A short read counts as failure, so a device too small for one probe simply moves on to the
  // next.
  ssize_t n = ::pread(fd, buf, size, offset);
  return n == static_cast<ssize_t>(size);
}

// File system UUID from the superblock of ext2/3/4, XFS or btrfs; "" for anything else.
std::string UuidFromSuperblock(const std::string& device) {
  int fd = ::open(device.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string out;
  unsigned char sb[1024];
  // The ext superblock starts at byte 1024 and its magic is little-endian, hence 0x53 before 0xEF.
  if (ReadAt(fd, 1024, sb, sizeof sb) && sb[0x38] == 0x53 && sb[0x39] == 0xEF) {
    out = FormatUuid(sb + 0x68);  // ext: s_magic 0xEF53, s_uuid
  } else if (ReadAt(fd, 0, sb, 64) && std::memcmp(sb, "XFSB", 4) == 0) {
    out = FormatUuid(sb + 32);  // xfs: sb_uuid
  } else if (ReadAt(fd, 65536, sb, 0x48) && std::memcmp(sb + 0x40, "_BHRfS_M", 8) == 0) {
    out = FormatUuid(sb + 0x20);  // btrfs: fsid
  }
  ::close(fd);
  return out;
}

}  // namespace

std::string RootVolumeUuid() {
  std::string forced = detail::Env(env::kRootUuid);
  if (!forced.empty()) return detail::ToLowerAscii(forced);
  struct stat root;
  if (::stat("/", &root) != 0) return {};
  // The udev links name each file system's UUID; the one whose device is that of "/" wins.
  if (DIR* d = ::opendir("/dev/disk/by-uuid")) {
    std::string found;
    while (struct dirent* e = ::readdir(d)) {
      if (e->d_name[0] == '.') continue;
      struct stat st;
      std::string link = std::string("/dev/disk/by-uuid/") + e->d_name;
      // stat follows the link, so st_rdev is the number of the block device itself, comparable
      // with the st_dev of the file system on "/".
      if (::stat(link.c_str(), &st) == 0 && S_ISBLK(st.st_mode) && st.st_rdev == root.st_dev) {
        found = detail::ToLowerAscii(e->d_name);
        break;
      }
    }
    ::closedir(d);
    if (!found.empty()) return found;
  }
  // Without udev (containers, minimal systems) or with an anonymous device number (btrfs):
  // read the superblock of the device mounted on "/".
  std::ifstream mounts("/proc/self/mounts");
  std::string device, mount_point, line, found;
  while (std::getline(mounts, line)) {
    size_t a = line.find(' ');
    if (a == std::string::npos) continue;
    size_t b = line.find(' ', a + 1);
    // For "/dev/sda2 / ext4", a is 9 and b is 11, so the one character between them is the mount
    // point. A later match replaces an earlier one.
    if (line.substr(a + 1, b - a - 1) == "/" && line.rfind("/dev/", 0) == 0)
      device = line.substr(0, a);
  }
  if (device.empty()) return {};
  struct stat st;
  if (::stat(device.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return {};
  return UuidFromSuperblock(device);
}

namespace {

std::string SysClassNet() {
  std::string dir = detail::Env(env::kSysfsDir);
  return (dir.empty() ? std::string("/sys") : detail::StripTrailingSlashes(dir)) + "/class/net";
}

std::optional<std::array<uint8_t, 6>> ParseMac(const std::string& text) {
  std::array<uint8_t, 6> mac{};
  unsigned v[6];
  char tail = 0;
  // The extra %c detects trailing text: six or seven conversions pass, but a seventh must be the
  // newline. A longer address such as 00:11:22:33:44:55:66 leaves ':' there and is refused.
  if (std::sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &v[0], &v[1], &v[2], &v[3], &v[4],
                  &v[5], &tail) < 6 ||
      (tail != 0 && tail != '\n'))
    return std::nullopt;
  bool zero = true;
  for (int i = 0; i < 6; ++i) {
    mac[i] = static_cast<uint8_t>(v[i]);
    zero = zero && v[i] == 0;
  }
  // An all-zero address, as loopback reports, counts as having no MAC.
  if (zero) return std::nullopt;
  return mac;
}

// Interface that the kernel would use to reach 8.8.8.8: connecting a UDP socket picks the route
// and the source address without sending anything; the address names the interface.
std::string InterfaceTowardsInternet() {
  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return {};
  struct sockaddr_in to {};
  to.sin_family = AF_INET;
  to.sin_port = htons(53);
  ::inet_pton(AF_INET, "8.8.8.8", &to.sin_addr);
  struct sockaddr_in local {};
  socklen_t len = sizeof local;
  bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
            ::getsockname(s, reinterpret_cast<sockaddr*>(&local), &len) == 0;
  ::close(s);
  if (!ok) return {};
  std::string name;
  struct ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return {};
  for (struct ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
    auto* in = reinterpret_cast<sockaddr_in*>(a->ifa_addr);
    // Both addresses are in network byte order, so they compare directly without conversion.
    if (in->sin_addr.s_addr == local.sin_addr.s_addr && !(a->ifa_flags & IFF_LOOPBACK)) {
      name = a->ifa_name;
      break;
    }
  }
  ::freeifaddrs(list);
  return name;
}

// Interface of the IPv4 default route with the lowest metric, from /proc/net/route.
std::string DefaultRouteFromTable() {
  std::ifstream in("/proc/net/route");
  std::string line, best;
  unsigned long best_metric = ~0ul;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    char iface[64];
    unsigned long dest, gateway, flags, refcnt, use, metric, mask;
    // Width 63 leaves room for the terminator in iface. Destination, gateway, flags and mask are
    // hexadecimal, the counters and metric decimal; a line lacking any of the eight fields is
    // skipped.
    if (std::sscanf(line.c_str(), "%63s %lx %lx %lx %lu %lu %lu %lx", iface, &dest, &gateway,
                    &flags, &refcnt, &use, &metric, &mask) != 8)
      continue;
    if (dest != 0 || mask != 0 || !(flags & 1 /* RTF_UP */)) continue;
    // The empty test lets the first route in whatever its metric. After that 100 replaces 600, and
    // a tie keeps the earlier line.
    if (best.empty() || metric < best_metric) {
      best = iface;
      best_metric = metric;
    }
  }
  return best;
}

}  // namespace

std::string DefaultRouteInterface() {
  std::string name = InterfaceTowardsInternet();
  // Reached when there is no IPv4 route to the probe address or no interface carries the chosen
  // source address.
  if (name.empty()) name = DefaultRouteFromTable();
  return name;
}

std::optional<std::array<uint8_t, 6>> InterfaceMac(const std::string& name) {
  // The name becomes a path component, so slashes and dot names are refused to keep the read below
  // the sysfs network directory.
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
    return std::nullopt;
  auto text = detail::ReadWholeFile(SysClassNet() + "/" + name + "/address", 256);
  if (!text) return std::nullopt;
  return ParseMac(*text);
}

std::optional<std::array<uint8_t, 6>> DefaultRouteMac() {
  // With no default route the name is empty, which InterfaceMac turns into nullopt.
  return InterfaceMac(DefaultRouteInterface());
}

std::vector<NetAdapter> ListNetAdapters() {
  std::vector<NetAdapter> out;
  const std::string base = SysClassNet();
  DIR* d = ::opendir(base.c_str());
  if (d == nullptr) return out;
  while (struct dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    NetAdapter a;
    a.name = e->d_name;
    const std::string dir = base + "/" + a.name;
    a.device_path = LongPath(dir);
    if (auto type = detail::ReadWholeFile(dir + "/type", 64))
      a.arp_type = base::LeadingInt<int>(*type);
    struct stat st;
    a.wireless = ::stat((dir + "/wireless").c_str(), &st) == 0 ||
                 ::stat((dir + "/phy80211").c_str(), &st) == 0;
    // Either sign is enough: a path under the virtual device tree, or no "device" entry for the
    // interface.
    a.virtual_device = a.device_path.find("/devices/virtual/") != std::string::npos ||
                       ::stat((dir + "/device").c_str(), &st) != 0;
    a.bluetooth =
        a.device_path.find("bluetooth") != std::string::npos || a.name.rfind("bnep", 0) == 0;
    // An adapter without a usable MAC is still listed, with this field empty.
    a.mac = InterfaceMac(a.name);
    out.push_back(std::move(a));
  }
  ::closedir(d);
  // readdir gives no useful order, so sorting by name keeps the result stable between calls.
  std::sort(out.begin(), out.end(),
            [](const NetAdapter& x, const NetAdapter& y) { return x.name < y.name; });
  return out;
}

}  // namespace platform
