// Facts about the machine and the running program, as the installer and its telemetry report
// them. Stateless free functions, evaluated on every call; none throws, writes a log line or
// shows anything: a fact that cannot be read gives its empty value ("", false, 0).
//
// The Windows naming rules, the locale table, the adapter choice, the site type and the channel
// tag are pure functions over injected facts (namespace device); the functions at global scope
// take the facts of this machine from the platform layer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace device {

// Version facts as the Windows version calls report them.
struct WindowsFacts {
  // RtlGetNtVersionNumbers.
  uint32_t nt_major = 0;
  uint32_t nt_minor = 0;
  // GetVersionExW (the version the process is shown; may be capped by compatibility shims).
  bool version_ex_ok = false;
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t platform_id = 0;  // 1 = Windows 9x, 2 = NT
  uint8_t product_type = 0;  // 1 = workstation, 2 = domain controller, 3 = server
  // RtlGetVersion (the true version).
  bool rtl_version_ok = false;
  uint32_t true_major = 0;
  uint32_t true_minor = 0;
  uint32_t true_build = 0;
  // Processor architecture as GetSystemInfo reports it to the process, and the native one
  // (GetNativeSystemInfo): 0 = x86, 6 = IA-64, 9 = AMD64, 12 = ARM64.
  uint16_t processor_architecture = 0;
  uint16_t native_processor_architecture = 0;
  int server_r2 = 0;                        // GetSystemMetrics(SM_SERVERR2)
  bool registry_build_above_21999 = false;  // IsWindows11()
};

constexpr uint32_t kPlatformWin9x = 1;
constexpr uint32_t kPlatformNt = 2;
constexpr uint8_t kWorkstation = 1;
constexpr uint16_t kArchX86 = 0;
constexpr uint16_t kArchIa64 = 6;
constexpr uint16_t kArchAmd64 = 9;
constexpr uint16_t kArchArm64 = 12;

// The installer's naming rule. Sets *version_number where the rule gives one (left unchanged
// for "Error" and ""); version_number may be null.
std::string OsNameFromFacts(const WindowsFacts& facts, float* version_number);
// The telemetry client's naming rule, followed by " x64" or " x32".
std::string OsVersionTextFromFacts(const WindowsFacts& facts);
// Windows processor architecture code of a uname machine name ("x86_64" -> 9).
uint16_t ArchitectureFromMachine(const std::string& machine);

// "Language_Country" of a Windows LANGID; an unknown id gives "0x%.4x_0x%.4x".
std::string LocaleNameForLangId(uint16_t lang_id);

// One network adapter as the adapter list reports it.
struct AdapterFacts {
  uint32_t index = 0;
  std::string description;
  uint32_t type = 0;             // 6 = Ethernet, 71 = IEEE 802.11 wireless
  std::vector<uint8_t> address;  // hardware address
};
// Twelve upper-case hex digits of the chosen adapter's address, or "". With a best interface
// (the route to the internet) the adapter of that index is chosen; without one, the first
// physical adapter (description with "PCI", or Ethernet / wireless type; neither "Bluetooth"
// nor "Virtual" in the description; a 6-byte address).
std::string SelectMacAddress(std::optional<uint32_t> best_interface,
                             const std::vector<AdapterFacts>& adapters);
// Six bytes as "%02X" each; "" when fewer than six.
std::string FormatMac(const uint8_t* bytes, size_t size);

// "%X" of the first 32 bits of a volume UUID text ("3f1c2a4b-..." -> "3F1C2A4B"); "" when the
// text does not start with eight hex digits (dashes ignored).
std::string VolumeSerialFromUuid(const std::string& uuid);
// MD5 of the bytes of id_text as 32 lower-case hex digits; "" for an empty text or on failure.
std::string Md5Hex(const std::string& id_text);

}  // namespace device

// Display name of the system; *version_number (may be null) gets the number callers compare
// with 10 to tell legacy systems apart. Here: the OS description (PRETTY_NAME), number 10.
std::string GetOsName(float* version_number);
// True when the current-version key of the machine store names a build above 21999.
bool IsWindows11();
// System name followed by " x64" (64-bit native architecture) or " x32".
std::string GetOsVersionText();
// True when the system is 64-bit (the telemetry's "64bit").
bool IsWow64();
// "Language_Country" of the user's UI language.
std::string GetUiLocaleName();
// Hardware address of the interface that reaches the internet, or "".
std::string GetMacAddress();
// Serial number of the system volume ("%X"), or "".
std::string GetSystemVolumeSerialText();
// MD5 of the system volume's id (32 lower-case hex digits), or "".
std::string GetMachineId();
// Width and height of the current display mode (either pointer may be null); returns the scale
// factor. 0 x 0 and 1.0 without a display.
double GetDisplayMetrics(int* width, int* height);
// "CN", "PPC" or "SEO" for a distribution site id.
std::string GetSiteType(int site_id);
// Channel tag of a site id, with the search-engine / online variants taken from the download
// URL; an unknown site id gives its decimal number.
std::string GetChannelTag(int site_id, const std::string& download_url);
// "major.minor.build.revision" of a program's embedded version note, or "".
std::string GetFileVersionText(const std::string& path);

// Text conversions. Wide text is one code point per wchar_t; the ANSI code page is UTF-8.
// Invalid input never fails: a malformed sequence becomes U+FFFD.
std::string WideToUtf8(const std::wstring& text);
std::wstring Utf8ToWide(const std::string& text);
std::string AnsiToUtf8(const std::string& text);

// A string value of the machine store (HKEY_LOCAL_MACHINE); "" when the key or value is missing.
// Read through a 260-byte buffer: at most 129 characters come back.
std::string ReadHklmString(const std::string& key, const std::string& name);
// Writes a string value, creating the key when needed. True when written.
bool WriteHklmString(const std::string& key, const std::string& name, const std::string& data);

// Depth-first search below folder (not in folder itself) for a subfolder S where S + "/" +
// relative exists; returns that full path or "". Subfolders are visited in name order;
// symbolic links to folders are tested but not descended into.
std::string FindInSubfolders(const std::string& folder, const std::string& relative);
