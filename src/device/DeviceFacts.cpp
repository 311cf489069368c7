/*
 * Gathers facts about the machine, maps site ids to reporting labels, converts text, and reads the
 * registry and folders. The functions in namespace device are rules that work only on the values
 * passed in; the global functions fetch values from the platform layer and pass several of them
 * through those rules. The UTF-8 decoder and encoder serve both the text conversions and the
 * length limit of the registry read. Failures come back as "" or false, and no state is kept in
 * memory between calls.
 */
#include "device/DeviceFacts.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <system_error>

#include "base/Hex.h"
#include "base/Numbers.h"
#include "platform/Registry.h"
#include "platform/SystemInfo.h"

namespace device {
namespace {

// The period belongs to the text, so OsVersionTextFromFacts can return "unknown OperatingSystem.
// x32".
constexpr char kUnknownOs[] = "unknown OperatingSystem.";

struct LocaleEntry {
  uint16_t id;
  const char* name;
};

// Windows LANGID -> "Language_Country", sorted by id.
constexpr LocaleEntry kLocales[] = {
    {0x0000, "Neutral_Neutral"},
    {0x0400, "Default_Default"},
    {0x0401, "Arabic_Saudi Arabia"},
    {0x0402, "Bulgarian_Bulgaria"},
    {0x0403, "Catalan_Spain"},
    {0x0404, "Chinese_Taiwan"},
    {0x0405, "Czech_Czech Republic"},
    {0x0406, "Danish_Denmark"},
    {0x0407, "German_Germany"},
    {0x0408, "Greek_Greece"},
    {0x0409, "English_United States"},
    {0x040a, "Spanish_Spain (Traditional sort)"},
    {0x040b, "Finnish_Finland"},
    {0x040c, "French_France"},
    {0x040d, "Hebrew_Israel"},
    {0x040e, "Hungarian_Hungary"},
    {0x040f, "Icelandic_Iceland"},
    {0x0410, "Italian_Italy"},
    {0x0411, "Japanese_Japan"},
    {0x0412, "Korean_Korea"},
    {0x0413, "Dutch_Netherlands"},
    {0x0414, "Norwegian_Norway (Bokm?l)"},
    {0x0415, "Polish_Poland"},
    {0x0416, "Portuguese_Brazil"},
    {0x0418, "Romanian_Romania"},
    {0x0419, "Russian_Russia"},
    {0x041a, "Croatian_Croatia"},
    {0x041b, "Slovak_Slovakia"},
    {0x041c, "Albanian_Albania"},
    {0x041d, "Swedish_Sweden"},
    {0x041e, "Thai_Thailand"},
    {0x041f, "Turkish_Turkey"},
    {0x0420, "Urdu_Pakistan"},
    {0x0421, "Indonesian_Indonesia (Bahasa)"},
    {0x0422, "Ukrainian_Ukraine"},
    {0x0423, "Belarusian_Belarus"},
    {0x0424, "Slovenian_Slovenia"},
    {0x0425, "Estonian_Estonia"},
    {0x0426, "Latvian_Latvia"},
    {0x0427, "Lithuanian_Lithuania"},
    {0x0429, "Farsi_Iran"},
    {0x042a, "Vietnamese_Viet Nam"},
    {0x042b, "Armenian_Armenia"},
    {0x042c, "Azeri_Azerbaijan (Latin)"},
    {0x042d, "Basque_Spain"},
    {0x042f, "Macedonian (FYROM)_Macedonian (FYROM)"},
    {0x0436, "Afrikaans_South Africa"},
    {0x0437, "Georgian_Georgia"},
    {0x0438, "Faeroese_Faeroe Islands"},
    {0x0439, "Hindi_India"},
    {0x043e, "Malay_Malaysia"},
    {0x043f, "Kazakh_Kazakstan"},
    {0x0440, "Kyrgyz_Kyrgyzstan"},
    {0x0441, "Swahili_Kenya"},
    {0x0443, "Uzbek_Uzbekistan (Latin)"},
    {0x0444, "Tatar_Tatarstan"},
    {0x0445, "Bengali_India"},
    {0x0446, "Punjabi_India (Gurmukhi script)"},
    {0x0447, "Gujarati_India"},
    {0x0448, "Oriya_India"},
    {0x0449, "Tamil_India"},
    {0x044a, "Telugu_India (Telugu script)"},
    {0x044b, "Kannada_India (Kannada script)"},
    {0x044c, "Malayalam_India"},
    {0x044d, "Assamese_India"},
    {0x044e, "Marathi_India"},
    {0x044f, "Sanskrit_India"},
    {0x0450, "Mongolian (Cyrillic)_Mongolia"},
    {0x0456, "Galician_Spain"},
    {0x0457, "Konkani_India"},
    {0x045a, "Syriac_Syria"},
    {0x0465, "Divehi_Maldives"},
    {0x0801, "Arabic_Iraq"},
    {0x0804, "Chinese_PRC"},
    {0x0807, "German_Switzerland"},
    {0x0809, "English_United Kingdom"},
    {0x080a, "Spanish_Mexico"},
    {0x080c, "French_Belgium"},
    {0x0810, "Italian_Switzerland"},
    {0x0813, "Dutch_Belgium"},
    {0x0814, "Norwegian_Norway (Nynorsk)"},
    {0x0816, "Portuguese_Portugal"},
    {0x081a, "Serbian_Serbia (Latin)"},
    {0x081d, "Swedish_Finland"},
    {0x0820, "Urdu_India"},
    {0x0827, "Classic Lithuanian_Lithuania"},
    {0x082c, "Azeri_Azerbaijan (Cyrillic)"},
    {0x083e, "Malay_Brunei Darussalam"},
    {0x0843, "Uzbek_Uzbekistan (Cyrillic)"},
    {0x0c01, "Arabic_Egypt"},
    {0x0c04, "Chinese_Hong Kong SAR"},
    {0x0c07, "German_Austria"},
    {0x0c09, "English_Australia"},
    {0x0c0a, "Spanish_Spain (International sort)"},
    {0x0c0c, "French_Canada"},
    {0x0c1a, "Serbian_Serbia (Cyrillic)"},
    {0x1001, "Arabic_Libya"},
    {0x1004, "Chinese_Singapore"},
    {0x1007, "German_Luxembourg"},
    {0x1009, "English_Canada"},
    {0x100a, "Spanish_Guatemala"},
    {0x100c, "French_Switzerland"},
    {0x1401, "Arabic_Algeria"},
    {0x1404, "Chinese_Macao SAR"},
    {0x1407, "German_Liechtenstein"},
    {0x1409, "English_New Zealand"},
    {0x140a, "Spanish_Costa Rica"},
    {0x140c, "French_Luxembourg"},
    {0x1801, "Arabic_Morocco"},
    {0x1809, "English_Ireland"},
    {0x180a, "Spanish_Panama"},
    {0x180c, "French_Monaco"},
    {0x1c01, "Arabic_Tunisia"},
    {0x1c09, "English_South Africa"},
    {0x1c0a, "Spanish_Dominican Republic"},
    {0x2001, "Arabic_Oman"},
    {0x2009, "English_Jamaica"},
    {0x200a, "Spanish_Venezuela"},
    {0x2401, "Arabic_Yemen"},
    {0x2409, "English_Caribbean"},
    {0x240a, "Spanish_Colombia"},
    {0x2801, "Arabic_Syria"},
    {0x2809, "English_Belize"},
    {0x280a, "Spanish_Peru"},
    {0x2c01, "Arabic_Jordan"},
    {0x2c09, "English_Trinidad"},
    {0x2c0a, "Spanish_Argentina"},
    {0x3001, "Arabic_Lebanon"},
    {0x3009, "English_Zimbabwe"},
    {0x300a, "Spanish_Ecuador"},
    {0x3401, "Arabic_Kuwait"},
    {0x3409, "English_Philippines"},
    {0x340a, "Spanish_Chile"},
    {0x3801, "Arabic_U.A.E."},
    {0x380a, "Spanish_Uruguay"},
    {0x3c01, "Arabic_Bahrain"},
    {0x3c0a, "Spanish_Paraguay"},
    {0x4001, "Arabic_Qatar"},
    {0x400a, "Spanish_Bolivia"},
    {0x440a, "Spanish_El Salvador"},
    {0x480a, "Spanish_Honduras"},
    {0x4c0a, "Spanish_Nicaragua"},
    {0x500a, "Spanish_Puerto Rico"},
};
// Catches a row lost or added by accident. It does not check the order, which the binary search in
// LocaleNameForLangId depends on.
static_assert(std::size(kLocales) == 143);

bool ContainsText(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

}  // namespace

// The registry build is tested first because Windows 11 also reports version 10.0 and would
// otherwise be named Windows 10. The number is a scale of its own and not the NT version: Windows
// XP gives 4 and Windows 7 gives 7. When the result is "" or "Error", *version_number is not
// written, so a caller should set it beforehand.
std::string OsNameFromFacts(const WindowsFacts& facts, float* version_number) {
  float number = 0;
  std::string name;
  auto named = [&](const char* text, float value) {
    name = text;
    number = value;
    if (version_number != nullptr) *version_number = number;
    return name;
  };

  if (facts.registry_build_above_21999) return named("Windows 11", 11);
  if (facts.nt_major == 6 && facts.nt_minor == 3) return named("Windows 8.1", 8.1f);
  if (facts.nt_major == 10 && facts.nt_minor == 0) return named("Windows 10", 10);
  // The tests above use other facts, so they can name a system even when this one is false;
  // everything below needs it.
  if (!facts.version_ex_ok) return "";

  const bool workstation = facts.product_type == kWorkstation;
  switch (facts.major) {
    case 4:
      // NT 4.0 and Windows 95 share version 4.0 and differ only in the platform id. With a third
      // platform id, 4.0 falls through to "".
      if (facts.minor == 0 && facts.platform_id == kPlatformNt) return named("Windows NT 4.0", 0);
      if (facts.minor == 0 && facts.platform_id == kPlatformWin9x) return named("Windows 95", 0);
      if (facts.minor == 10) return named("Windows 98", 1);
      if (facts.minor == 90) return named("Microsoft Windows Me", 2);
      return "";
    case 5:
      if (facts.minor == 0) return named("Windows 2000", 3);
      if (facts.minor == 1) return named("Windows XP", 4);
      if (facts.minor == 2) {
        // XP x64 has the same version 5.2 as Server 2003, so product type and architecture are
        // tested before the R2 mark.
        if (workstation && facts.processor_architecture == kArchAmd64) {
          return named("Windows XP Professional x64 Edition", 5);
        }
        if (facts.server_r2 != 0) return named("Windows Server 2003 R2", 5);
        return named("Windows Server 2003", 5);
      }
      return "";
    case 6:
      if (facts.minor == 0) return named(workstation ? "Windows Vista" : "Windows Server 2008", 6);
      if (facts.minor == 1) return named(workstation ? "Windows 7" : "Windows Server 2008 R2", 7);
      if (facts.minor == 2) return named(workstation ? "Windows 8" : "Windows Server 2012", 8);
      return "";
    // An unlisted major version gives "Error", while a listed major with an unlisted minor, such
    // as 6.4, gives "".
    default: return "Error";
  }
}

namespace {

// Names the system from the true version numbers, where OsNameFromFacts mixes several sources. The
// texts differ too: 4.90 is "Microsoft Windows Me" in both, but 4.10 is "Microsoft Windows 98"
// here and "Windows 98" there.
std::string TrueOsName(const WindowsFacts& facts) {
  if (!facts.rtl_version_ok || !facts.version_ex_ok) return kUnknownOs;
  const bool workstation = facts.product_type == kWorkstation;
  const uint32_t major = facts.true_major;
  const uint32_t minor = facts.true_minor;
  if (major == 4 && minor == 0) {
    if (facts.platform_id == kPlatformNt) return "Microsoft Windows NT 4.0";
    if (facts.platform_id == kPlatformWin9x) return "Microsoft Windows 95";
    return kUnknownOs;
  }
  if (major == 4 && minor == 10) return "Microsoft Windows 98";
  if (major == 4 && minor == 90) return "Microsoft Windows Me";
  if (major == 5 && minor == 0) return "Windows 2000";
  if (major == 5 && minor == 1) return "Windows XP";
  if (major == 5 && minor == 2) {
    if (workstation && facts.processor_architecture == kArchAmd64) {
      return "Windows XP Professional x64 Edition";
    }
    return facts.server_r2 == 0 ? "Windows Server 2003" : "Windows Server 2003 R2";
  }
  if (major == 6 && minor == 0) return workstation ? "Windows Vista" : "Windows Server 2008";
  if (major == 6 && minor == 1) return workstation ? "Windows 7" : "Windows Server 2008 R2";
  if (major == 6 && minor == 2) return workstation ? "Windows 8" : "Windows Server 2012";
  if (major == 6 && minor == 3) return workstation ? "Windows 8.1" : "Windows Server 2012 R2";
  if (major == 10 && minor == 0) {
    // A server with version 10.0 gets this one name whatever its build; the build separates
    // workstations only.
    if (!workstation) return "Windows Server 2016 Technical Preview";
    // Build 21999 is still Windows 10 and 22000 is Windows 11, the same border that IsWindows11
    // uses.
    return facts.true_build < 22000 ? "Windows 10" : "Windows 11";
  }
  return kUnknownOs;
}

// ARM64 postdates the rule's two 64-bit architectures and is a 64-bit system as well.
bool Is64BitArchitecture(uint16_t architecture) {
  return architecture == kArchAmd64 || architecture == kArchIa64 || architecture == kArchArm64;
}

// Marks a machine name that was not recognised, so GetOsVersionText can tell it from a 32-bit one
// and ask the platform instead.
constexpr uint16_t kArchUnknown = 0xFFFF;

}  // namespace

std::string OsVersionTextFromFacts(const WindowsFacts& facts) {
  return TrueOsName(facts) +
         (Is64BitArchitecture(facts.native_processor_architecture) ? " x64" : " x32");
}

// The comparison is exact and case-sensitive: "amd64" is recognised, "AMD64" gives kArchUnknown.
uint16_t ArchitectureFromMachine(const std::string& machine) {
  if (machine == "x86_64" || machine == "amd64") return kArchAmd64;
  if (machine == "ia64") return kArchIa64;
  if (machine == "aarch64" || machine == "arm64") return kArchArm64;
  if (machine == "x86" || machine == "i386" || machine == "i486" || machine == "i586" ||
      machine == "i686") {
    return kArchX86;
  }
  return kArchUnknown;
}

std::string LocaleNameForLangId(uint16_t lang_id) {
  const auto* end = std::end(kLocales);
  // lower_bound finds the first id that is not smaller, so an unlisted id lands on its neighbour:
  // 0x0417 stops at the row for 0x0418. The equality test below rejects that row.
  const auto* it = std::lower_bound(std::begin(kLocales), end, lang_id,
                                    [](const LocaleEntry& e, uint16_t id) { return e.id < id; });
  if (it != end && it->id == lang_id) return it->name;
  char text[32];
  // An id without a row is written twice, in the same two-part shape as the names: 0x0417 gives
  // "0x0417_0x0417".
  std::snprintf(text, sizeof text, "0x%.4x_0x%.4x", lang_id, lang_id);
  return text;
}

std::string FormatMac(const uint8_t* bytes, size_t size) {
  // Needs at least six bytes; of a longer address only the first six are used.
  if (bytes == nullptr || size < 6) return "";
  return base::HexEncode(bytes, 6, base::HexCase::kUpper);
}

std::string SelectMacAddress(std::optional<uint32_t> best_interface,
                             const std::vector<AdapterFacts>& adapters) {
  constexpr uint32_t kEthernet = 6;
  constexpr uint32_t kWireless = 71;
  for (const AdapterFacts& adapter : adapters) {
    bool chosen;
    // A known best interface decides by index alone, without the checks on type and description.
    // If its address is shorter than six bytes the result is "", and no other adapter is tried.
    if (best_interface) {
      chosen = adapter.index == *best_interface;
    } else {
      // Without a best interface the first adapter that looks like a physical card wins. "PCI" in
      // the description can stand in for the type, but "Bluetooth" or "Virtual" rules an adapter
      // out in either case. The size test lets the search go on past adapters without a six-byte
      // address.
      chosen = (ContainsText(adapter.description, "PCI") || adapter.type == kEthernet ||
                adapter.type == kWireless) &&
               !ContainsText(adapter.description, "Bluetooth") &&
               !ContainsText(adapter.description, "Virtual") && adapter.address.size() == 6;
    }
    if (chosen) return FormatMac(adapter.address.data(), adapter.address.size());
  }
  return "";
}

std::string VolumeSerialFromUuid(const std::string& uuid) {
  std::string digits;
  for (char c : uuid) {
    if (c == '-') continue;
    // The cast matters: isxdigit is undefined for negative values, which a plain char can have.
    if (!std::isxdigit(static_cast<unsigned char>(c))) return "";
    digits.push_back(c);
    // Stops after eight digits, so the rest of the UUID is neither used nor checked.
    if (digits.size() == 8) break;
  }
  if (digits.size() != 8) return "";
  // Cannot throw here: the text is exactly eight hexadecimal digits, and such a value fits into 32
  // bits.
  const unsigned long serial = std::stoul(digits, nullptr, 16);
  char text[16];
  // Leading zeros are dropped: a UUID that begins "0012abcd-" gives "12ABCD".
  std::snprintf(text, sizeof text, "%lX", serial);
  return text;
}

std::string Md5Hex(const std::string& id_text) {
  if (id_text.empty()) return "";
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // The digest call can fail, for instance where the crypto library's settings do not allow MD5.
  // The result is then "", the same as for an empty input.
  if (EVP_Digest(id_text.data(), id_text.size(), digest, &size, EVP_md5(), nullptr) != 1 ||
      size != 16) {
    return "";
  }
  return base::HexEncode(digest, size);
}

}  // namespace device

// ---- Site type and channel tag ----------------------------------------------------------------

namespace {

// Says which suffix the download address may add to a channel's tag; the switch in GetChannelTag
// applies it.
enum class TagKind { kPlain, kSearchEngines, kBingOnly, kOnline };

struct ChannelRow {
  int site_ids[2];  // 0 = unused second id
  const char* tag;
  TagKind kind;
};

// Distribution sites of the product family and the channel each reports under.
constexpr ChannelRow kChannels[] = {
    {{61, 0}, "VQConverter", TagKind::kPlain},
    {{1, 0}, "VQSoft", TagKind::kPlain},
    {{2, 0}, "VQConverter-PPC", TagKind::kSearchEngines},
    {{8, 0}, "VQVideo-PPC", TagKind::kSearchEngines},
    {{74, 0}, "VQSoft-PPC", TagKind::kSearchEngines},
    {{84, 0}, "VQRecorder-PPC", TagKind::kBingOnly},
    {{206, 0}, "VQPdf", TagKind::kOnline},
    {{54, 93}, "VQ-CN", TagKind::kPlain},
    {{290, 0}, "VQ-CN-Edu", TagKind::kPlain},
    {{354, 0}, "VQ-CN-Partner", TagKind::kPlain},
    {{3, 4}, "VQVideo", TagKind::kPlain},
    {{5, 0}, "VQRecorder", TagKind::kPlain},
    {{6, 0}, "VQPhoto", TagKind::kPlain},
    {{7, 0}, "VQMusic", TagKind::kPlain},
    {{10, 11}, "VQBackup", TagKind::kPlain},
    {{12, 0}, "VQCleaner", TagKind::kPlain},
    {{13, 0}, "VQMobile", TagKind::kPlain},
    {{14, 0}, "VQData", TagKind::kPlain},
    {{118, 0}, "VQ-JP", TagKind::kPlain},
    {{127, 0}, "VQ-DE", TagKind::kPlain},
    {{133, 0}, "VQ-FR", TagKind::kPlain},
    {{293, 0}, "Affiliate", TagKind::kPlain},
    {{305, 0}, "Partner", TagKind::kPlain},
    {{338, 0}, "Download-Sites", TagKind::kPlain},
};
// Guards the number of rows only. An id listed twice would go unnoticed, and the earlier row would
// win.
static_assert(std::size(kChannels) == 24);

bool UrlHas(const std::string& lower_url, const char* part) {
  return lower_url.find(part) != std::string::npos;
}

}  // namespace

std::string GetSiteType(int site_id) {
  // This list is separate from the regional sites of the download-info query: 118 is regional
  // there but "SEO" here, and 354 is "CN" here but not regional there. A new site may need an
  // entry in both, and a row in kChannels.
  switch (site_id) {
    case 54:
    case 93:
    case 290:
    case 354: return "CN";
    case 2:
    case 8:
    case 74:
    case 84:
    case 206:
    case 293:
    case 305:
    case 338: return "PPC";
    default: return "SEO";
  }
}

std::string GetChannelTag(int site_id, const std::string& download_url) {
  std::string url = download_url;
  // Lower-cases ASCII letters in a copy, because the markers searched for below are written in
  // lower case.
  for (char& c : url) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const ChannelRow& row : kChannels) {
    // Site 0 is skipped explicitly: the unused second id is 0 as well, so it would otherwise match
    // the first row. It ends up with the tag "0".
    if (site_id == 0 || (row.site_ids[0] != site_id && row.site_ids[1] != site_id)) continue;
    const std::string tag = row.tag;
    // The marker may stand in the middle of a name or right before a dot: "setup_Bing.exe" counts,
    // "setup_bingo.exe" does not. For site 2 the first one gives "VQConverter-PPC-Bing".
    const bool bing = UrlHas(url, "_bing_") || UrlHas(url, "_bing.");
    switch (row.kind) {
      case TagKind::kPlain: return tag;
      case TagKind::kSearchEngines:
        // Bing is tested before Yahoo, so an address with both markers is reported as Bing.
        if (bing) return tag + "-Bing";
        if (UrlHas(url, "_yahoo_") || UrlHas(url, "_yahoo.")) return tag + "-Yahoo";
        return tag;
      case TagKind::kBingOnly: return bing ? tag + "-Bing" : tag;
      case TagKind::kOnline: return UrlHas(url, "_online") ? tag + "Online" : tag;
    }
  }
  // A site without a row is reported by its number, for example "999".
  return std::to_string(site_id);
}

// ---- Facts of this machine --------------------------------------------------------------------

std::string GetOsName(float* version_number) {
  // The number is a constant of the platform layer and is not derived from the name returned. The
  // download-info query compares it with 10 to choose the package type.
  if (version_number != nullptr) *version_number = platform::kOsVersionNumber;
  return platform::OsPrettyName();
}

bool IsWindows11() {
  using platform::RegRoot;
  // The key of the 32-bit registry view is preferred; the plain key is used only when that one
  // does not exist. A missing value under the first key does not lead to the second.
  std::string key = "SOFTWARE\\WOW6432Node\\Microsoft\\Windows NT\\CurrentVersion";
  if (!platform::RegKeyExists(RegRoot::kLocalMachine, key)) {
    key = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
    if (!platform::RegKeyExists(RegRoot::kLocalMachine, key)) return false;
  }
  std::optional<std::string> build =
      platform::RegGetString(RegRoot::kLocalMachine, key, "CurrentBuild");
  // The second value name is tried only when the first is absent, not when its text is unusable.
  if (!build) build = platform::RegGetString(RegRoot::kLocalMachine, key, "CurrentBuildNumber");
  // The build number's leading digits, as _wtoi reads them.
  return build && base::LeadingInt<int64_t>(*build) > 21999;
}

std::string GetOsVersionText() {
  uint16_t arch = device::ArchitectureFromMachine(platform::MachineArch());
  bool wide = arch == device::kArchAmd64 || arch == device::kArchIa64 || arch == device::kArchArm64;
  // Only an unrecognised machine name needs the platform's own answer; for known names the table
  // in ArchitectureFromMachine decides.
  if (arch == device::kArchUnknown) wide = platform::Is64BitSystem();
  return platform::OsPrettyName() + (wide ? " x64" : " x32");
}

bool IsWow64() { return platform::Is64BitSystem(); }

std::string GetUiLocaleName() {
  // A language id without a row comes back in the hexadecimal form, so the result is not always a
  // readable name.
  return device::LocaleNameForLangId(platform::UserDefaultUiLanguage());
}

std::string GetMacAddress() {
  const std::optional<std::array<uint8_t, 6>> mac = platform::DefaultRouteMac();
  if (!mac) return "";
  return device::FormatMac(mac->data(), mac->size());
}

std::string GetSystemVolumeSerialText() {
  // Uses only the first eight hexadecimal digits of the root volume's UUID, whereas GetMachineId
  // hashes the whole text. Both change when the root volume gets a new UUID.
  return device::VolumeSerialFromUuid(platform::RootVolumeUuid());
}

// The UUID is hashed exactly as delivered, so a change in its letter case or hyphens would give a
// different id. An empty UUID gives an empty id.
std::string GetMachineId() { return device::Md5Hex(platform::RootVolumeUuid()); }

double GetDisplayMetrics(int* width, int* height) {
  const platform::DisplayMetrics metrics = platform::GetDisplayMetrics();
  // Either pointer may be null when the caller wants only the scale or one dimension.
  if (width != nullptr) *width = metrics.width;
  if (height != nullptr) *height = metrics.height;
  return metrics.scale;
}

std::string GetFileVersionText(const std::string& path) {
  const std::optional<std::array<uint16_t, 4>> version = platform::FileVersionNote(path);
  if (!version) return "";
  char text[32];
  // Four parts of at most 65535 with three dots and the terminator need 24 bytes, so the buffer is
  // large enough.
  std::snprintf(text, sizeof text, "%d.%d.%d.%d", (*version)[0], (*version)[1], (*version)[2],
                (*version)[3]);
  return text;
}

// ---- Text conversions -------------------------------------------------------------------------

namespace {

constexpr char32_t kReplacement = 0xFFFD;

void AppendUtf8(std::string& out, char32_t c) {
  // Surrogates and values above U+10FFFF have no valid UTF-8 form. They are replaced before the
  // length is chosen, so the output stays well-formed.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    // U+00E9 as an example: the upper bits give 0xC0 | 3 = 0xC3, the lower six give 0x80 | 0x29 =
    // 0xA9.
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Decodes UTF-8; every maximal invalid subsequence becomes one U+FFFD.
std::u32string DecodeUtf8(const std::string& text) {
  std::u32string out;
  out.reserve(text.size());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char b0 = static_cast<unsigned char>(text[i]);
    if (b0 < 0x80) {
      out.push_back(b0);
      ++i;
      continue;
    }
    size_t length;
    char32_t c;
    // The range allowed for the next continuation byte. Some lead bytes narrow it for the byte
    // right after them; the loop then widens it again.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // 0xC0 and 0xC1 are left out because they could only start overlong forms. They go to the last
    // branch, as do stray continuation bytes and 0xF5 and above, and each such byte is replaced on
    // its own.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      length = 2;
      c = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      length = 3;
      c = b0 & 0x0F;
      if (b0 == 0xE0) low = 0xA0;   // no overlong forms
      if (b0 == 0xED) high = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      length = 4;
      c = b0 & 0x07;
      if (b0 == 0xF0) low = 0x90;
      if (b0 == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
      out.push_back(kReplacement);
      ++i;
      continue;
    }
    size_t k = 1;
    // Also ends at the end of the text, so a sequence cut off there leaves k below length.
    for (; k < length && i + k < n; ++k) {
      const unsigned char b = static_cast<unsigned char>(text[i + k]);
      // The byte that does not fit is not consumed. In E2 82 41 the loop stops with k = 2, one
      // U+FFFD stands for the first two bytes, and 41 is then decoded as "A".
      if (b < low || b > high) break;
      c = (c << 6) | (b & 0x3F);
      low = 0x80;
      high = 0xBF;
    }
    if (k == length) {
      out.push_back(c);
    } else {
      out.push_back(kReplacement);
    }
    i += k;
  }
  return out;
}

}  // namespace

std::string WideToUtf8(const std::wstring& text) {
  std::string out;
  out.reserve(text.size());
  // Each wide character is taken as one code point, so surrogate halves are not joined and each
  // becomes U+FFFD. The step through uint32_t turns a negative wchar_t into a large value, which
  // is replaced too.
  for (wchar_t w : text) AppendUtf8(out, static_cast<char32_t>(static_cast<uint32_t>(w)));
  return out;
}

std::wstring Utf8ToWide(const std::string& text) {
  const std::u32string code_points = DecodeUtf8(text);
  // Stores one code point per wchar_t, which needs a 32-bit wchar_t, as on Linux, for characters
  // above U+FFFF.
  return std::wstring(code_points.begin(), code_points.end());
}

// No code page is involved: the input is read as UTF-8 and written again. Valid text comes back
// unchanged, and a stray byte 0xFF becomes EF BF BD.
std::string AnsiToUtf8(const std::string& text) { return WideToUtf8(Utf8ToWide(text)); }

// ---- Machine store ----------------------------------------------------------------------------

std::string ReadHklmString(const std::string& key, const std::string& name) {
  // The value is read through a 260-byte buffer of two-byte characters: 129 and a terminator.
  constexpr size_t kMaxCharacters = 129;
  const std::optional<platform::RegValue> value =
      platform::RegQueryValue(platform::RegRoot::kLocalMachine, key, name);
  if (!value) return "";
  std::string text;
  if (value->type == platform::RegType::kString) {
    // A multi-string value contributes only its first text. An empty list and other value types
    // give "", which the caller cannot tell from a missing value.
    text = value->text;
  } else if (value->type == platform::RegType::kMultiString && !value->texts.empty()) {
    text = value->texts.front();
  } else {
    return "";
  }
  std::u32string code_points = DecodeUtf8(text);
  // A text within the limit is returned byte for byte, even with invalid sequences in it. Only a
  // longer one is rebuilt from its code points, so the cut never splits a character.
  if (code_points.size() <= kMaxCharacters) return text;
  code_points.resize(kMaxCharacters);
  std::string cut;
  for (char32_t c : code_points) AppendUtf8(cut, c);
  return cut;
}

bool WriteHklmString(const std::string& key, const std::string& name, const std::string& data) {
  // Nothing is shortened on writing, so a text of more than 129 characters comes back cut from
  // ReadHklmString.
  return platform::RegSetString(platform::RegRoot::kLocalMachine, key, name, data);
}

// ---- Folder search ----------------------------------------------------------------------------

namespace {

std::string FindBelow(const std::filesystem::path& folder, const std::string& relative) {
  namespace fs = std::filesystem;
  // The error_code forms keep the walk from throwing on file system errors: a folder that cannot
  // be opened counts as one without subfolders.
  std::error_code ec;
  std::vector<fs::path> subfolders;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    // is_directory follows links, so a linked folder is collected too and gets its one test below.
    if (it->is_directory(ec)) subfolders.push_back(it->path());
  }
  // Directory order is unspecified; sorting makes the result the same on every run when several
  // folders match.
  std::sort(subfolders.begin(), subfolders.end());
  for (const fs::path& sub : subfolders) {
    // The search goes depth first, and each subfolder is tested before its own contents. With
    // matches below "a/x" and "b", the one in "a/x" is returned. The starting folder itself is not
    // tested, only folders below it.
    std::string candidate = sub.string() + "/" + relative;
    if (fs::exists(candidate, ec)) return candidate;
    // Links are tested above but never descended into, so a link loop cannot trap the search.
    if (fs::is_symlink(fs::symlink_status(sub, ec))) continue;
    std::string found = FindBelow(sub, relative);
    if (!found.empty()) return found;
  }
  return "";
}

}  // namespace

std::string FindInSubfolders(const std::string& folder, const std::string& relative) {
  // An empty folder name ends the search at once.
  if (folder.empty()) return "";
  try {
    return FindBelow(std::filesystem::path(folder), relative);
  } catch (...) {
    // Path handling may allocate; a failure here is "not found", never an exception.
    return "";
  }
}
