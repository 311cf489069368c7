#include "device/DeviceFacts.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/EnvironmentSettings.h"
#include "platform/SystemInfo.h"
#include "tests/support/Sandbox.h"
#include "tests/support/TestServer.h"

namespace {

namespace fs = std::filesystem;
using device::WindowsFacts;

// ---- Installer naming rule ----------------------------------------------------------------

WindowsFacts Legacy(uint32_t major, uint32_t minor, uint8_t product_type = device::kWorkstation) {
  // Baseline for the installer rule, with the shown version and the NT version equal.
  // Architecture, server_r2 and the registry flag keep the defaults of WindowsFacts, and a case
  // changes a copy where it needs more. Rows that need the NT version to disagree with the shown
  // one overwrite nt_major and nt_minor afterwards.
  WindowsFacts f;
  f.version_ex_ok = true;
  f.major = major;
  f.minor = minor;
  f.platform_id = device::kPlatformNt;
  f.product_type = product_type;
  // Old systems report an NT version that is neither 6.3 nor 10.0.
  f.nt_major = major;
  f.nt_minor = minor;
  return f;
}

// One row of the installer table. The label becomes part of the gtest name, so it must be unique
// in the table and hold letters, digits and underscores alone.
struct OsNameCase {
  const char* label;
  WindowsFacts facts;
  const char* name;
  float number;  // -1: left unchanged
};

// Copies the facts into the row, so a variable can go on to seed another case without changing
// rows already added.
OsNameCase With(const char* label, WindowsFacts f, const char* name, float number) {
  return {label, f, name, number};
}

class OsNameTest : public testing::TestWithParam<OsNameCase> {};

// number starts at -1, a value no named system has, so a row expecting -1 checks that the caller's
// variable was left alone.
TEST_P(OsNameTest, FirstMatchingRowWins) {
  const OsNameCase& c = GetParam();
  float number = -1;
  EXPECT_EQ(device::OsNameFromFacts(c.facts, &number), c.name);
  EXPECT_FLOAT_EQ(number, c.number);
}

std::vector<OsNameCase> OsNameCases() {
  std::vector<OsNameCase> cases;
  // The shown version stays at 6.2 while the NT version says 10.0. These facts differ from the
  // win10 row just in the registry flag, and that flag alone moves the result from Windows 10 to
  // Windows 11, so the flag has to be tested before the NT version.
  WindowsFacts win11 = Legacy(6, 2);
  win11.nt_major = 10;
  win11.nt_minor = 0;
  win11.registry_build_above_21999 = true;
  cases.push_back(With("registry_build_wins", win11, "Windows 11", 11));
  WindowsFacts win81 = Legacy(6, 2);
  win81.nt_major = 6;
  win81.nt_minor = 3;
  cases.push_back(With("nt_6_3", win81, "Windows 8.1", 8.1f));
  WindowsFacts win10 = Legacy(6, 2);
  win10.nt_major = 10;
  win10.nt_minor = 0;
  cases.push_back(With("nt_10_0", win10, "Windows 10", 10));
  // The NT version is enough by itself: 10.0 is still named when the version_ex call failed. The
  // last row of the table is the counterpart, where 6.1 with the same failure gives an empty name.
  WindowsFacts win10_no_version_ex = win10;
  win10_no_version_ex.version_ex_ok = false;
  cases.push_back(With("nt_10_0_without_version_ex", win10_no_version_ex, "Windows 10", 10));
  cases.push_back(With("nt4", Legacy(4, 0), "Windows NT 4.0", 0));
  // Version 4.0 is shared by two systems, and the platform id alone tells Windows 95 from NT 4.0.
  // Both report the number 0.
  WindowsFacts win95 = Legacy(4, 0);
  win95.platform_id = device::kPlatformWin9x;
  cases.push_back(With("win95", win95, "Windows 95", 0));
  cases.push_back(With("win98", Legacy(4, 10), "Windows 98", 1));
  cases.push_back(With("me", Legacy(4, 90), "Microsoft Windows Me", 2));
  cases.push_back(With("w2000", Legacy(5, 0), "Windows 2000", 3));
  cases.push_back(With("xp", Legacy(5, 1), "Windows XP", 4));
  // Version 5.2 covers several systems with the number 5. A workstation on AMD64 is XP x64, and a
  // nonzero server_r2 gives Server 2003 R2.
  WindowsFacts xp64 = Legacy(5, 2);
  xp64.processor_architecture = device::kArchAmd64;
  cases.push_back(With("xp_x64", xp64, "Windows XP Professional x64 Edition", 5));
  WindowsFacts r2 = Legacy(5, 2, 3);
  r2.processor_architecture = device::kArchAmd64;
  r2.server_r2 = 1;
  cases.push_back(With("server_2003_r2", r2, "Windows Server 2003 R2", 5));
  // A workstation product type does not stop the R2 name: on x86 with server_r2 at 5 the result is
  // still Server 2003 R2. It also shows that the flag counts as nonzero rather than as equal to 1.
  WindowsFacts ws_x86_r2 = Legacy(5, 2);
  ws_x86_r2.server_r2 = 5;
  cases.push_back(With("workstation_x86_r2_flag", ws_x86_r2, "Windows Server 2003 R2", 5));
  cases.push_back(With("server_2003", Legacy(5, 2, 3), "Windows Server 2003", 5));
  cases.push_back(With("vista", Legacy(6, 0), "Windows Vista", 6));
  cases.push_back(With("server_2008", Legacy(6, 0, 3), "Windows Server 2008", 6));
  // Product type 2 is named like type 3, so the rule splits workstation from everything else
  // instead of looking for one server value.
  cases.push_back(With("dc_2008", Legacy(6, 0, 2), "Windows Server 2008", 6));
  cases.push_back(With("win7", Legacy(6, 1), "Windows 7", 7));
  cases.push_back(With("server_2008_r2", Legacy(6, 1, 3), "Windows Server 2008 R2", 7));
  cases.push_back(With("win8", Legacy(6, 2), "Windows 8", 8));
  cases.push_back(With("server_2012", Legacy(6, 2, 3), "Windows Server 2012", 8));
  // Two kinds of miss are kept apart. A major version outside the known range, such as 3 or 11,
  // gives "Error", while a known major with an unknown minor, such as 5.3, gives an empty name.
  // Neither writes the number.
  cases.push_back(With("major_3", Legacy(3, 51), "Error", -1));
  cases.push_back(With("major_11", Legacy(11, 0), "Error", -1));
  cases.push_back(With("minor_4_5", Legacy(4, 5), "", -1));
  cases.push_back(With("minor_5_3", Legacy(5, 3), "", -1));
  cases.push_back(With("minor_6_4", Legacy(6, 4), "", -1));
  // Version 4.0 with a platform id that is neither NT nor 9x matches no row, so the name is empty
  // rather than falling back to NT 4.0.
  WindowsFacts win32s = Legacy(4, 0);
  win32s.platform_id = 0;
  cases.push_back(With("nt4_unknown_platform", win32s, "", -1));
  WindowsFacts failed = Legacy(6, 1);
  failed.version_ex_ok = false;
  cases.push_back(With("version_ex_fails", failed, "", -1));
  return cases;
}

// gtest expands the table while registering tests, before any test body runs, so building the rows
// must not depend on a fixture.
INSTANTIATE_TEST_SUITE_P(Table, OsNameTest, testing::ValuesIn(OsNameCases()),
                         [](const auto& test) { return std::string(test.param.label); });

TEST(OsName, NumberPointerMayBeNull) {
  EXPECT_EQ(device::OsNameFromFacts(Legacy(6, 1), nullptr), "Windows 7");
}

// ---- Telemetry naming rule ----------------------------------------------------------------

WindowsFacts True(uint32_t major, uint32_t minor, uint8_t product_type = device::kWorkstation,
                  uint16_t native = device::kArchAmd64, uint32_t build = 0) {
  // Baseline for the telemetry rule. The version under test goes into the true_ fields, and the
  // native architecture picks the x32 or x64 ending. processor_architecture is a separate field
  // that stays at its default here, which is why the XP x64 row sets it as well.
  WindowsFacts f;
  f.version_ex_ok = true;
  f.rtl_version_ok = true;
  f.platform_id = device::kPlatformNt;
  f.product_type = product_type;
  // What the process is shown may be capped; the true version decides.
  f.major = 6;
  f.minor = 2;
  f.true_major = major;
  f.true_minor = minor;
  f.true_build = build;
  f.native_processor_architecture = native;
  return f;
}

// One row of the telemetry table; the label follows the same gtest naming limits as in OsNameCase.
struct VersionTextCase {
  const char* label;
  WindowsFacts facts;
  const char* text;
};

class OsVersionTextTest : public testing::TestWithParam<VersionTextCase> {};

TEST_P(OsVersionTextTest, NameAndBitness) {
  EXPECT_EQ(device::OsVersionTextFromFacts(GetParam().facts), GetParam().text);
}

std::vector<VersionTextCase> VersionTextCases() {
  using device::kArchAmd64;
  using device::kArchIa64;
  using device::kArchX86;
  std::vector<VersionTextCase> cases;
  cases.push_back({"nt4", True(4, 0, 1, kArchX86), "Microsoft Windows NT 4.0 x32"});
  // Product type 3 makes no difference to the 9x names or to Windows 2000 below; the server split
  // begins to matter at 5.2.
  WindowsFacts w95 = True(4, 0, 3, kArchX86);
  w95.platform_id = device::kPlatformWin9x;
  cases.push_back({"win95", w95, "Microsoft Windows 95 x32"});
  cases.push_back({"win98", True(4, 10, 3, kArchX86), "Microsoft Windows 98 x32"});
  cases.push_back({"me", True(4, 90, 1, kArchX86), "Microsoft Windows Me x32"});
  cases.push_back({"w2000_server", True(5, 0, 3, kArchX86), "Windows 2000 x32"});
  cases.push_back({"xp", True(5, 1, 1, kArchX86), "Windows XP x32"});
  WindowsFacts xp64 = True(5, 2, 1, kArchAmd64);
  xp64.processor_architecture = kArchAmd64;
  cases.push_back({"xp64", xp64, "Windows XP Professional x64 Edition x64"});
  cases.push_back({"ws_5_2_x86", True(5, 2, 1, kArchX86), "Windows Server 2003 x32"});
  // IA64 counts as 64-bit for the ending, as ARM64 does further down, so the ending tells bitness
  // and not the processor family.
  WindowsFacts r2 = True(5, 2, 3, kArchIa64);
  r2.server_r2 = 1;
  cases.push_back({"server_2003_r2_ia64", r2, "Windows Server 2003 R2 x64"});
  cases.push_back({"server_2003", True(5, 2, 3, kArchX86), "Windows Server 2003 x32"});
  cases.push_back({"vista", True(6, 0), "Windows Vista x64"});
  cases.push_back({"server_2008", True(6, 0, 3), "Windows Server 2008 x64"});
  cases.push_back({"win7_x86", True(6, 1, 1, kArchX86), "Windows 7 x32"});
  cases.push_back({"server_2008_r2", True(6, 1, 2), "Windows Server 2008 R2 x64"});
  cases.push_back({"win8", True(6, 2), "Windows 8 x64"});
  cases.push_back({"server_2012", True(6, 2, 3), "Windows Server 2012 x64"});
  cases.push_back({"win81", True(6, 3), "Windows 8.1 x64"});
  cases.push_back({"server_2012_r2", True(6, 3, 3), "Windows Server 2012 R2 x64"});
  cases.push_back({"win10", True(10, 0, 1, kArchAmd64, 19045), "Windows 10 x64"});
  // The two sides of the Windows 11 boundary: version 10.0 with build 21999 is still Windows 10,
  // and build 22000 is Windows 11.
  cases.push_back({"win10_last_build", True(10, 0, 1, kArchAmd64, 21999), "Windows 10 x64"});
  cases.push_back({"win11", True(10, 0, 1, kArchAmd64, 22000), "Windows 11 x64"});
  cases.push_back({"win11_arm64", True(10, 0, 1, device::kArchArm64, 22631), "Windows 11 x64"});
  // Build 26100 is above the Windows 11 boundary, yet the server name stays, so the product type
  // has to be looked at before the build.
  cases.push_back({"server_10", True(10, 0, 3, kArchAmd64, 26100),
                   "Windows Server 2016 Technical Preview x64"});
  cases.push_back({"unknown_6_4", True(6, 4), "unknown OperatingSystem. x64"});
  cases.push_back({"unknown_10_1", True(10, 1), "unknown OperatingSystem. x64"});
  // If either version call fails, the name is the unknown text even though the true version is
  // filled in. The ending is still added from the native architecture: x64 in this row, x32 in the
  // next.
  WindowsFacts rtl_failed = True(10, 0);
  rtl_failed.rtl_version_ok = false;
  cases.push_back({"rtl_version_fails", rtl_failed, "unknown OperatingSystem. x64"});
  WindowsFacts vex_failed = True(10, 0, 1, kArchX86);
  vex_failed.version_ex_ok = false;
  cases.push_back({"version_ex_fails", vex_failed, "unknown OperatingSystem. x32"});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, OsVersionTextTest, testing::ValuesIn(VersionTextCases()),
                         [](const auto& test) { return std::string(test.param.label); });

// Feeds one record to both rules. They read different fields, so the record must describe the same
// system twice for the names to be comparable.
TEST(OsNaming, BothRulesNameServer2008AndWindows11Alike) {
  WindowsFacts server = True(6, 0, 3);
  // True leaves the shown version at 6.2, which the installer rule would name Server 2012 for a
  // server, so the shown and NT versions are both set to 6.0 here.
  server.major = 6;
  server.minor = 0;
  server.nt_major = 6;
  server.nt_minor = 0;
  float number = 0;
  EXPECT_EQ(device::OsNameFromFacts(server, &number), "Windows Server 2008");
  EXPECT_EQ(device::OsVersionTextFromFacts(server), "Windows Server 2008 x64");

  // The two rules learn of Windows 11 from different places: the installer rule from the registry
  // flag, the telemetry rule from the true build, 22631. Both have to be set, and the shown
  // version may stay at 6.2.
  WindowsFacts win11 = True(10, 0, 1, device::kArchAmd64, 22631);
  win11.nt_major = 10;
  win11.registry_build_above_21999 = true;
  EXPECT_EQ(device::OsNameFromFacts(win11, &number), "Windows 11");
  EXPECT_FLOAT_EQ(number, 11);
  EXPECT_EQ(device::OsVersionTextFromFacts(win11), "Windows 11 x64");
}

// Takes machine names as uname prints them. A name without a mapping, such as riscv64, gives
// 0xFFFF, so callers can tell it from x86.
TEST(OsNaming, MachineNamesMapToArchitectures) {
  EXPECT_EQ(device::ArchitectureFromMachine("x86_64"), device::kArchAmd64);
  EXPECT_EQ(device::ArchitectureFromMachine("aarch64"), device::kArchArm64);
  EXPECT_EQ(device::ArchitectureFromMachine("ia64"), device::kArchIa64);
  EXPECT_EQ(device::ArchitectureFromMachine("i686"), device::kArchX86);
  EXPECT_EQ(device::ArchitectureFromMachine("riscv64"), 0xFFFF);
}

// ---- Locale names -------------------------------------------------------------------------

TEST(LocaleName, TableEntries) {
  // A Windows language id keeps the primary language in its low ten bits and the region variant
  // above them: 0x0807 is language 0x07 with variant 2, German in Switzerland. Names are compared
  // character by character, punctuation included. A failure prints the id in decimal, so 0x0409
  // appears as 1033.
  const std::pair<uint16_t, const char*> cases[] = {
      {0x0000, "Neutral_Neutral"},
      {0x0409, "English_United States"},
      {0x0414, "Norwegian_Norway (Bokm?l)"},
      {0x042f, "Macedonian (FYROM)_Macedonian (FYROM)"},
      {0x0804, "Chinese_PRC"},
      {0x0807, "German_Switzerland"},
      {0x0c0a, "Spanish_Spain (International sort)"},
      {0x3801, "Arabic_U.A.E."},
      {0x500a, "Spanish_Puerto Rico"},
  };
  for (const auto& [id, name] : cases) EXPECT_EQ(device::LocaleNameForLangId(id), name) << id;
}

// An id outside the table fills both halves of the name with the same text, padded to four digits,
// so 1 becomes 0x0001. There is no fallback to a related entry: 0x0001 does not become a general
// name for its primary language.
TEST(LocaleName, UnknownIdIsRepeatedInLowerCaseHex) {
  EXPECT_EQ(device::LocaleNameForLangId(0x081b), "0x081b_0x081b");
  EXPECT_EQ(device::LocaleNameForLangId(0x0417), "0x0417_0x0417");
  EXPECT_EQ(device::LocaleNameForLangId(0xFFFF), "0xffff_0xffff");
  EXPECT_EQ(device::LocaleNameForLangId(0x0001), "0x0001_0x0001");
}

// ---- MAC address --------------------------------------------------------------------------

TEST(MacAddress, AdapterChoice) {
  using device::AdapterFacts;
  // The physical adapters carry mac_a and the virtual, Bluetooth and tunnel ones mac_b, so picking
  // an adapter that should be skipped shows up as F0DEF1000102.
  const std::vector<uint8_t> mac_a = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
  const std::vector<uint8_t> mac_b = {0xf0, 0xde, 0xf1, 0x00, 0x01, 0x02};
  // The first member is the interface index that a route is matched against. The third does not
  // decide alone: virtual_nic has 6 and is passed over, while pci has 0 and is accepted, so the
  // description matters too.
  const AdapterFacts virtual_nic{1, "Hyper-V Virtual Ethernet Adapter", 6, mac_b};
  const AdapterFacts bluetooth{2, "Bluetooth Device (PAN)", 6, mac_b};
  const AdapterFacts tunnel{3, "Teredo Tunneling Pseudo-Interface", 131, mac_b};
  const AdapterFacts pci{4, "Intel(R) PCI Network Adapter", 0, mac_a};
  const AdapterFacts wifi{5, "Wireless Adapter", 71, mac_a};
  const AdapterFacts short_address{6, "Intel Ethernet", 6, {0x01, 0x02, 0x03, 0x04}};

  // With a route to the internet the adapter of that interface is taken, whatever it is.
  EXPECT_EQ(device::SelectMacAddress(1, {pci, virtual_nic}), "F0DEF1000102");
  // A route to an interface missing from the list gives an empty address; the search does not fall
  // back to the physical adapter that is there.
  EXPECT_EQ(device::SelectMacAddress(9, {pci, virtual_nic}), "");
  // Without one the first physical adapter is taken.
  EXPECT_EQ(device::SelectMacAddress(std::nullopt, {virtual_nic, bluetooth, tunnel, pci, wifi}),
            "001A2B3C4D5E");
  // An address of four bytes disqualifies the adapter, and the search goes on to the next one.
  EXPECT_EQ(device::SelectMacAddress(std::nullopt, {short_address, wifi}), "001A2B3C4D5E");
  EXPECT_EQ(device::SelectMacAddress(std::nullopt, {virtual_nic}), "");
  EXPECT_EQ(device::SelectMacAddress(std::nullopt, {}), "");
}

// ---- Volume serial and machine id ---------------------------------------------------------

TEST(VolumeSerial, FirstThirtyTwoBitsOfTheUuid) {
  // Dashes are skipped wherever they stand, eight hex digits are collected, and the value is
  // printed in upper case without leading zeros: 0000abcd becomes ABCD, and eight zeros become a
  // single 0. Fewer than eight digits, or a character that is not hex among them, gives an empty
  // serial, which stays distinct from the serial 0.
  const std::pair<const char*, const char*> cases[] = {
      {"3f1c2a4b-1111-2222-3333-444455556666", "3F1C2A4B"},
      {"0000abcd-1111-2222-3333-444455556666", "ABCD"},
      {"00000000-0000-0000-0000-000000000000", "0"},
      {"ABCD-1234", "ABCD1234"},
      {"ab-cd-ef-01-23", "ABCDEF01"},
      {"", ""},
      {"1234", ""},
      {"zz1c2a4b-1111", ""},
  };
  for (const auto& [uuid, serial] : cases) {
    EXPECT_EQ(device::VolumeSerialFromUuid(uuid), serial) << uuid;
  }
}

// The hash is taken over the id text as it stands, dashes included, and printed in lower case.
// Empty input gives an empty string instead of the MD5 of nothing, so a machine without an id does
// not share one valid-looking id with others like it.
TEST(MachineId, Md5OfTheIdText) {
  EXPECT_EQ(device::Md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(device::Md5Hex("3f1c2a4b-1111-2222-3333-444455556666"),
            "173768f08d0d3d9b40a294e376aa0808");
  EXPECT_EQ(device::Md5Hex(""), "");
}

// ---- Site type and channel tag ------------------------------------------------------------

TEST(SiteType, Table) {
  // The ids in the last loop show the default: unlisted values such as 9999 and -5 count as SEO,
  // so a new paid or Chinese site has to be added to its list to be told apart.
  for (int id : {54, 93, 290, 354}) EXPECT_EQ(GetSiteType(id), "CN") << id;
  for (int id : {2, 8, 74, 84, 206, 293, 305, 338}) EXPECT_EQ(GetSiteType(id), "PPC") << id;
  for (int id : {0, 1, 61, 118, 9999, -5}) EXPECT_EQ(GetSiteType(id), "SEO") << id;
}

TEST(ChannelTag, RowKindsAndVariants) {
  struct Case {
    int site;
    const char* url;
    const char* tag;
  };
  // The separator before the engine name matters: product_bing.exe matches, productbing.exe does
  // not. If a URL holds both engines, Bing wins. A plain row such as 61 ignores the URL, and an id
  // without a row comes back as decimal text, sign included, with no variant added.
  const Case cases[] = {
      // Plain rows, including both ids of a two-id row.
      {61, "https://dl.example/Product_bing_setup.exe", "VQConverter"},
      {54, "", "VQ-CN"},
      {93, "", "VQ-CN"},
      {10, "", "VQBackup"},
      {11, "", "VQBackup"},
      // Search-engine variants, compared on the lower-cased URL.
      {2, "https://dl.example/Product_BING_setup.exe", "VQConverter-PPC-Bing"},
      {2, "https://dl.example/product_bing.exe", "VQConverter-PPC-Bing"},
      {2, "https://dl.example/product_Yahoo_setup.exe", "VQConverter-PPC-Yahoo"},
      {2, "https://dl.example/product_yahoo.exe", "VQConverter-PPC-Yahoo"},
      {2, "https://dl.example/product_yahoo_bing_setup.exe", "VQConverter-PPC-Bing"},
      {2, "https://dl.example/productbing.exe", "VQConverter-PPC"},
      {8, "https://dl.example/x_yahoo_y", "VQVideo-PPC-Yahoo"},
      {74, "", "VQSoft-PPC"},
      // Bing only.
      {84, "https://dl.example/product_bing_setup.exe", "VQRecorder-PPC-Bing"},
      {84, "https://dl.example/product_yahoo_setup.exe", "VQRecorder-PPC"},
      // Online variant.
      {206, "https://dl.example/pdf_ONLINE_setup.exe", "VQPdfOnline"},
      {206, "https://dl.example/pdf_setup.exe", "VQPdf"},
      // No row.
      {9999, "https://dl.example/x_bing_y", "9999"},
      {0, "", "0"},
      {-3, "", "-3"},
  };
  for (const Case& c : cases) EXPECT_EQ(GetChannelTag(c.site, c.url), c.tag) << c.site << c.url;
}

// ---- Text conversions ---------------------------------------------------------------------

TEST(TextConversion, RoundTripsEveryPlane) {
  // The characters take one, two, three and four bytes in UTF-8, and the closing z shows that
  // decoding picks up at the right byte after the longest one.
  const std::wstring wide = L"A\u00e9\u4e2d\U0001F600z";
  const std::string utf8 = "A\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80z";
  EXPECT_EQ(WideToUtf8(wide), utf8);
  EXPECT_EQ(Utf8ToWide(utf8), wide);
  EXPECT_EQ(Utf8ToWide(""), L"");
  EXPECT_EQ(WideToUtf8(L""), "");
}

TEST(TextConversion, MalformedUtf8BecomesReplacementCharacters) {
  // A sequence that starts well and breaks off becomes one replacement character, and the byte
  // that broke it is read afresh, so the z after E4 B8 survives. Sequences that could not be valid
  // from their second byte on cost one replacement per byte: C0 AF gives two, F4 90 80 80 gives
  // four. The split literal after FF keeps the b out of the hex escape, and the explicit length of
  // 3 keeps the text after the embedded NUL.
  const struct {
    std::string input;
    std::wstring wide;
  } cases[] = {
      {"a\xFF"
       "b",
       L"a\uFFFDb"},
      {"\xC3", L"\uFFFD"},      // truncated two-byte sequence
      {"\xE4\xB8", L"\uFFFD"},  // truncated three-byte sequence
      {"\xE4\xB8z", L"\uFFFDz"},
      {"\xC0\xAF", L"\uFFFD\uFFFD"},                      // overlong "/"
      {"\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD"},            // encoded surrogate
      {"\xF4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\x80\x80", L"\uFFFD\uFFFD"},
      {std::string("x\0y", 3), std::wstring(L"x\0y", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8ToWide(c.input), c.wide);
}

// Needs a 32-bit wchar_t, as on Linux, since 0x110000 does not fit in 16 bits. A lone surrogate, a
// value above U+10FFFF and -1 each become EF BF BD, the UTF-8 form of U+FFFD, and the valid a
// before them is kept.
TEST(TextConversion, InvalidCodePointsBecomeReplacementCharacters) {
  std::wstring wide = L"a";
  wide.push_back(static_cast<wchar_t>(0xD800));
  wide.push_back(static_cast<wchar_t>(0x110000));
  wide.push_back(static_cast<wchar_t>(-1));
  EXPECT_EQ(WideToUtf8(wide), "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(TextConversion, AnsiIsUtf8) {
  // The literal is broken after 9F because the following e would otherwise be read as part of the
  // hex escape.
  const std::string valid =
      "Gr\xC3\xBC\xC3\x9F"
      "e \xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80";
  EXPECT_EQ(AnsiToUtf8(valid), valid);
  EXPECT_EQ(AnsiToUtf8(""), "");
  // Invalid input comes back as valid UTF-8 with replacement characters.
  const std::string out = AnsiToUtf8("ok\xFE\xC3");
  // FE can't start a sequence and C3 lacks its second byte, so each becomes one replacement. The
  // result is valid UTF-8, so converting it again changes nothing.
  EXPECT_EQ(out, "ok\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(AnsiToUtf8(out), out);
}

// ---- Sandbox for the machine store and the OS description ----------------------------------

class Sandboxed : public testing::Test {
 protected:
  // gtest builds a new fixture object for each test, so each starts with its own sandbox_. The
  // store tests depend on that: their first reads expect no values.
  void Set(const char* name, const std::string& value) { sandbox_.Set(name, value); }

  vqtest::Sandbox sandbox_;
};

using MachineStore = Sandboxed;

// Key and value names are matched without regard to case. A missing key, a missing value and a
// stored empty string all read as "", so a caller can't tell them apart by the result.
TEST_F(MachineStore, WriteThenRead) {
  const std::string key = "SOFTWARE\\VQSoft\\Downloader2.5.0";
  EXPECT_EQ(ReadHklmString(key, "GA_PC"), "");
  ASSERT_TRUE(WriteHklmString(key, "GA_PC", "1"));
  EXPECT_EQ(ReadHklmString(key, "GA_PC"), "1");
  EXPECT_EQ(ReadHklmString("software\\vqsoft\\downloader2.5.0", "ga_pc"), "1");
  EXPECT_EQ(ReadHklmString(key, "Missing"), "");
  EXPECT_EQ(ReadHklmString("SOFTWARE\\Nowhere", "GA_PC"), "");
  ASSERT_TRUE(WriteHklmString(key, "Empty", ""));
  EXPECT_EQ(ReadHklmString(key, "Empty"), "");
}

// The limit counts characters, not bytes: 200 three-byte characters come back as 129 of them, 387
// bytes, with no character split. A value of exactly 129 is returned whole.
TEST_F(MachineStore, LongValuesComeBackCutTo129Characters) {
  const std::string key = "SOFTWARE\\VQSoft\\Long";
  const std::string ascii(300, 'x');
  ASSERT_TRUE(WriteHklmString(key, "A", ascii));
  EXPECT_EQ(ReadHklmString(key, "A"), std::string(129, 'x'));

  std::string wide_text;
  for (int i = 0; i < 200; ++i) wide_text += "\xE4\xB8\xAD";  // one character, three bytes
  ASSERT_TRUE(WriteHklmString(key, "B", wide_text));
  EXPECT_EQ(ReadHklmString(key, "B"), wide_text.substr(0, 129 * 3));

  const std::string exact(129, 'y');
  ASSERT_TRUE(WriteHklmString(key, "C", exact));
  EXPECT_EQ(ReadHklmString(key, "C"), exact);
}

// The steps build on one another, since each write stays in the store for the later checks.
// Without any build value the answer is false, and the boundary is the same as in the telemetry
// rule: 21999 is not Windows 11, 22000 is.
TEST_F(MachineStore, Windows11IsDecidedByTheCurrentVersionBuild) {
  const std::string wow = "SOFTWARE\\WOW6432Node\\Microsoft\\Windows NT\\CurrentVersion";
  const std::string plain = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
  EXPECT_FALSE(IsWindows11());

  ASSERT_TRUE(WriteHklmString(plain, "CurrentBuildNumber", "22631"));
  EXPECT_TRUE(IsWindows11());
  ASSERT_TRUE(WriteHklmString(plain, "CurrentBuild", "21999"));
  EXPECT_FALSE(IsWindows11()) << "CurrentBuild comes before CurrentBuildNumber";
  ASSERT_TRUE(WriteHklmString(plain, "CurrentBuild", "22000"));
  EXPECT_TRUE(IsWindows11());

  // The 32-bit view's key is opened first; once it opens, the other key is not read.
  ASSERT_TRUE(WriteHklmString(wow, "Other", "x"));
  EXPECT_FALSE(IsWindows11());
  ASSERT_TRUE(WriteHklmString(wow, "CurrentBuildNumber", "26100"));
  EXPECT_TRUE(IsWindows11());
  // Text that is not a number in CurrentBuild ends the decision: the 26100 still stored under
  // CurrentBuildNumber is not used instead.
  ASSERT_TRUE(WriteHklmString(wow, "CurrentBuild", "garbage"));
  EXPECT_FALSE(IsWindows11());
  // Leading space and trailing text around the number are tolerated, so this value reads as 22621,
  // which is above the boundary.
  ASSERT_TRUE(WriteHklmString(wow, "CurrentBuild", " 22621.1"));
  EXPECT_TRUE(IsWindows11());
}

// ---- Facts of this machine ----------------------------------------------------------------

using ThisMachine = Sandboxed;

TEST_F(ThisMachine, OsNameIsThePrettyNameAndNeverLegacy) {
  const std::string release = sandbox_.Path("os-release");
  // The stream is a temporary that closes at the end of this statement, so the file is complete
  // before GetOsName reads it.
  std::ofstream(release)
      << "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n";
  Set(platform::env::kOsRelease, release);
  float number = 0;
  EXPECT_EQ(GetOsName(&number), "Debian GNU/Linux 12 (bookworm)");
  // The number is 10 whatever the distribution's own version, 12 here, so it can't be used to read
  // the Linux release.
  EXPECT_FLOAT_EQ(number, 10);
  EXPECT_EQ(GetOsName(nullptr), "Debian GNU/Linux 12 (bookworm)");

  const std::string text = GetOsVersionText();
  EXPECT_EQ(text, std::string("Debian GNU/Linux 12 (bookworm)") +
                      (platform::Is64BitSystem() ? " x64" : " x32"));
  EXPECT_EQ(IsWow64(), platform::Is64BitSystem());
}

TEST_F(ThisMachine, UiLocaleNameFollowsTheUserLanguage) {
  // With GNU gettext, LANGUAGE takes precedence over LC_ALL, so a value inherited from the host is
  // cleared before LC_ALL is set.
  Set("LANGUAGE", "");
  Set("LC_ALL", "de_CH.UTF-8");
  EXPECT_EQ(GetUiLocaleName(), "German_Switzerland");
  Set("LC_ALL", "pt_BR.UTF-8");
  EXPECT_EQ(GetUiLocaleName(), "Portuguese_Brazil");
}

// The serial and the machine id derive from the same root volume UUID. A host without one, as may
// happen in a container, must give two empty strings, and the test ends there; otherwise both are
// recomputed from the UUID and compared.
TEST_F(ThisMachine, VolumeFactsAgreeWithTheRootUuid) {
  const std::string uuid = platform::RootVolumeUuid();
  const std::string serial = GetSystemVolumeSerialText();
  const std::string id = GetMachineId();
  if (uuid.empty()) {
    EXPECT_EQ(id, "");
    EXPECT_EQ(serial, "");
    return;
  }
  ASSERT_EQ(id.size(), 32u);
  for (char c : id) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << id;
  EXPECT_EQ(id, device::Md5Hex(uuid));
  EXPECT_EQ(serial, device::VolumeSerialFromUuid(uuid));
}

// An empty result is accepted because the host may have no suitable adapter. Otherwise six bytes
// at two digits each make twelve characters, without separators.
TEST_F(ThisMachine, MacIsTwelveUpperCaseHexDigitsOrEmpty) {
  const std::string mac = GetMacAddress();
  if (mac.empty()) return;
  ASSERT_EQ(mac.size(), 12u);
  for (char c : mac) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << mac;
}

// /proc/self/exe leads to the running test binary, so the build must embed the same version text
// that it passes in VQ_EXPECTED_FILE_VERSION.
TEST_F(ThisMachine, OwnExecutableHasItsVersionText) {
  EXPECT_EQ(GetFileVersionText("/proc/self/exe"), VQ_EXPECTED_FILE_VERSION);
}

// X11 and Wayland clients find their display through these two variables, so both are emptied. The
// sizes start at -1 to show that 0 is really written, and either pointer may be null.
TEST_F(ThisMachine, NoDisplayMeansZeroSizeAndUnitScale) {
  Set("DISPLAY", "");
  Set("WAYLAND_DISPLAY", "");
  int width = -1;
  int height = -1;
  EXPECT_DOUBLE_EQ(GetDisplayMetrics(&width, &height), 1.0);
  EXPECT_EQ(width, 0);
  EXPECT_EQ(height, 0);
  EXPECT_DOUBLE_EQ(GetDisplayMetrics(nullptr, nullptr), 1.0);
}

// A file without a version and a file that does not exist give the same empty text.
TEST_F(ThisMachine, FileWithoutVersionNoteHasNoVersionText) {
  const std::string plain = sandbox_.Path("plain.bin");
  std::ofstream(plain) << "no version here";
  EXPECT_EQ(GetFileVersionText(plain), "");
  EXPECT_EQ(GetFileVersionText(sandbox_.Path("missing")), "");
}

// ---- Folder search ------------------------------------------------------------------------

class FindInSubfoldersTest : public testing::Test {
 protected:
  void Touch(const std::string& relative) {
    const fs::path path = fs::path(Root()) / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x";
  }
  std::string Root() const { return sandbox_.Path() + "/root"; }
  vqtest::TempDir sandbox_;
};

TEST_F(FindInSubfoldersTest, DepthFirstInNameOrder) {
  Touch("target/app.exe");  // in the folder itself: not tested
  Touch("b/deep/target/app.exe");
  Touch("c/target/app.exe");
  Touch("a/nothing/here.txt");
  EXPECT_EQ(FindInSubfolders(Root() + "/", "target/app.exe"), Root() + "/b/deep/target/app.exe");
  Touch("b/target/app.exe");
  EXPECT_EQ(FindInSubfolders(Root() + "/", "target/app.exe"), Root() + "/b/target/app.exe");
  // A subfolder is tested before anything below it.
  Touch("a/target/app.exe");
  EXPECT_EQ(FindInSubfolders(Root(), "target/app.exe"), Root() + "/a/target/app.exe");
}

TEST_F(FindInSubfoldersTest, NothingFound) {
  Touch("a/b/c.txt");
  EXPECT_EQ(FindInSubfolders(Root() + "/", "missing.exe"), "");
  EXPECT_EQ(FindInSubfolders(Root() + "/a/b/c.txt", "x"), "");  // not a folder
  EXPECT_EQ(FindInSubfolders(sandbox_.Path() + "/absent/", "x"), "");
  EXPECT_EQ(FindInSubfolders("", "x"), "");
}

TEST_F(FindInSubfoldersTest, LinkLoopsDoNotTrapTheSearch) {
  Touch("a/file.txt");
  fs::create_directory_symlink(Root(), Root() + "/a/loop");
  fs::create_directory_symlink(Root() + "/a", Root() + "/z_link");
  EXPECT_EQ(FindInSubfolders(Root() + "/", "missing.exe"), "");
  // A link is still tested itself.
  EXPECT_EQ(FindInSubfolders(Root() + "/", "file.txt"), Root() + "/a/file.txt");
  fs::remove(Root() + "/a/file.txt");
  Touch("x/only.txt");
  EXPECT_EQ(FindInSubfolders(Root() + "/a/", "x/only.txt"), Root() + "/a/loop/x/only.txt");
}

}  // namespace
