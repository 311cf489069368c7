// Facts about this machine and this program.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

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
bool IsNetworkAlive();

// UUID of the root file system ("" when unknown), e.g. "3f1c...-..." in lower case.
std::string RootVolumeUuid();

// Hardware address of the interface of the default route; nullopt when there is none.
std::optional<std::array<uint8_t, 6>> DefaultRouteMac();

// The four-part version note embedded in an executable of ours at build time
// (major, minor, build, revision); nullopt for files without one.
std::optional<std::array<uint16_t, 4>> FileVersionNote(const std::string& path);

// Width and height of the current display mode and its scale factor; 0x0 and 1.0 without a
// display.
struct DisplayMetrics {
  int width = 0;
  int height = 0;
  double scale = 1.0;
};
DisplayMetrics GetDisplayMetrics();

}  // namespace platform
