// Facts about this machine and this program.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// Monotonic milliseconds, wrapping at 32 bits like GetTickCount.
uint32_t GetTickCount();

// The user's UI language as a Windows LANGID, from LANGUAGE / LC_ALL / LC_MESSAGES / LANG.
// 0x0409 (English, United States) when none is set or the locale is "C"/"POSIX".
uint16_t UserDefaultUiLanguage();
// Maps a locale string such as "de_CH.UTF-8", "pt_BR", "zh_TW@x" or "sr_RS@latin" to its
// LANGID; 0 when unknown. Pure.
uint16_t LocaleToLangId(const std::string& locale);

// PRETTY_NAME of /etc/os-release ($VQ_OS_RELEASE overrides the file); "Linux" when unreadable.
std::string OsPrettyName();
// The Windows version number the rest of the program compares against: never legacy here.
constexpr float kOsVersionNumber = 10.0f;

// True when the kernel and machine are 64-bit.
bool Is64BitSystem();
// uname machine, e.g. "x86_64", "aarch64".
std::string MachineArch();

// A non-loopback interface that is up, running and has an address.
// $VQ_NETWORK_ALIVE = "1" or "0" forces the answer (tests, machines without a network).
bool IsNetworkAlive();

// UUID of the root file system ("" when unknown), e.g. "3f1c...-..." in lower case: the
// /dev/disk/by-uuid link whose device is that of "/", else the superblock (ext2/3/4, XFS, btrfs)
// of the device mounted on "/". $VQ_ROOT_UUID overrides it (tests, containers).
std::string RootVolumeUuid();

// Interface the kernel would use to reach 8.8.8.8 (a connected UDP socket: nothing is sent),
// else the interface of the IPv4 default route in /proc/net/route; "" when there is none.
std::string DefaultRouteInterface();
// Hardware address of a network interface (/sys/class/net/<name>/address; $VQ_SYSFS_DIR
// moves /sys); nullopt when missing, not 6 bytes or all zero.
std::optional<std::array<uint8_t, 6>> InterfaceMac(const std::string& name);
// Hardware address of the interface of the default route; nullopt when there is none.
std::optional<std::array<uint8_t, 6>> DefaultRouteMac();

// Network interfaces of /sys/class/net, by name.
struct NetAdapter {
  std::string name;         // e.g. "eth0", "wlp2s0"
  std::string device_path;  // resolved sysfs path, e.g. "/sys/devices/pci0000:00/.../net/eth0"
  int arp_type = 0;         // ARPHRD_* (1 = Ethernet, also for Wi-Fi)
  bool wireless = false;
  bool virtual_device = false;  // no hardware device behind it (bridges, tunnels, veth ...)
  bool bluetooth = false;
  std::optional<std::array<uint8_t, 6>> mac;
};
std::vector<NetAdapter> ListNetAdapters();

// The four-part version note embedded in an executable of ours at build time
// (major, minor, build, revision): the ELF section ".vq.version", four little-endian 16-bit
// numbers (see resource.h); nullopt for files without one.
std::optional<std::array<uint16_t, 4>> FileVersionNote(const std::string& path);

// Width and height of the current display mode and its scale factor; 0x0 and 1.0 without a
// display. The primary monitor's geometry in device pixels and its GDK scale factor. Uses GDK's
// default display when the program already opened one (then call it on the GTK thread), else a
// private connection to $DISPLAY opened and closed for the call.
struct DisplayMetrics {
  int width = 0;
  int height = 0;
  double scale = 1.0;
};
DisplayMetrics GetDisplayMetrics();

}  // namespace platform
