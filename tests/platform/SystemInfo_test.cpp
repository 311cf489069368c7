/*
 * Checks the queries about the host system: interface language, tick counter, distribution name,
 * architecture, network adapters, root volume and display. Most tests steer a query through
 * environment variables or a prepared folder tree and compare it with fixed answers. Where the
 * real machine has to answer, they check only the form of the result or its agreement with a
 * second source. Each test creates its sandbox first, because the variables it then sets must not
 * reach other tests.
 */
#include "platform/SystemInfo.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <thread>

#include "PlatformTestSupport.h"

namespace {

using namespace platform;
using vqtest::Sandbox;

// A langid of 0 stands for a locale that is not recognised.
struct LocaleCase {
  const char* locale;
  uint16_t langid;
};

// The 20 UI languages, the regional variants the language rules tell apart, and the forms a
// locale string takes (codeset, modifier, "-" separator, bare language).
TEST(LocaleToLangId, Table) {
  Sandbox box;
  // A language identifier keeps the primary language in its low ten bits and the regional variant
  // above them. 0x0807 is language 0x07 with variant 2 (de_CH), and 0x0407 is the same language
  // with variant 1. An unlisted region falls back to the main variant of its language, as de_BE
  // does to 0x0407, while an unknown language gives 0.
  const LocaleCase cases[] = {
      {"en_US.UTF-8", 0x0409},
      {"ja_JP.UTF-8", 0x0411},
      {"zh_CN.GB18030", 0x0804},
      {"zh_TW.UTF-8", 0x0404},
      {"es_ES.UTF-8", 0x0c0a},
      {"de_DE.UTF-8", 0x0407},
      {"fr_FR.UTF-8", 0x040c},
      {"ru_RU.UTF-8", 0x0419},
      {"pt_BR.UTF-8", 0x0416},
      {"pt_PT.UTF-8", 0x0816},
      {"ar_SA.UTF-8", 0x0401},
      {"it_IT.UTF-8", 0x0410},
      {"ko_KR.UTF-8", 0x0412},
      {"nl_NL.UTF-8", 0x0413},
      {"id_ID.UTF-8", 0x0421},
      {"tr_TR.UTF-8", 0x041f},
      {"hi_IN.UTF-8", 0x0439},
      {"th_TH.UTF-8", 0x041e},
      {"ms_MY.UTF-8", 0x043e},
      {"my_MM.UTF-8", 0x0455},
      {"sv_SE.UTF-8", 0x041d},
      {"cs_CZ.UTF-8", 0x0405},
      // Regional variants.
      {"de_CH.UTF-8", 0x0807},
      {"de_AT", 0x0c07},
      {"de_LU", 0x1007},
      {"de_LI", 0x1407},
      {"en_GB.UTF-8", 0x0809},
      {"en_AU", 0x0c09},
      {"en_CA", 0x1009},
      {"en_NZ", 0x1409},
      {"en_IE", 0x1809},
      {"en_ZA", 0x1c09},
      {"en_PH", 0x3409},
      {"en_ZW", 0x3009},
      {"zh_HK.UTF-8", 0x0c04},
      {"zh_SG", 0x1004},
      {"zh_MO", 0x1404},
      {"es_MX", 0x080a},
      {"es_AR", 0x2c0a},
      {"es_CL", 0x340a},
      {"es_CO", 0x240a},
      {"es_PE", 0x280a},
      {"es_VE", 0x200a},
      {"es_PR", 0x500a},
      {"es_US", 0x540a},
      {"fr_BE", 0x080c},
      {"fr_CA", 0x0c0c},
      {"fr_CH", 0x100c},
      {"fr_LU", 0x140c},
      {"it_CH", 0x0810},
      {"nl_BE", 0x0813},
      {"sv_FI", 0x081d},
      {"ar_EG", 0x0c01},
      {"ar_AE", 0x3801},
      {"ar_IQ", 0x0801},
      {"ar_MA", 0x1801},
      {"ar_QA", 0x4001},
      {"ko_KR.EUC-KR", 0x0412},
      {"ms_BN", 0x083e},
      {"ur_PK", 0x0420},
      {"ur_IN", 0x0820},
      {"nb_NO.UTF-8", 0x0414},
      {"no_NO", 0x0414},
      {"nn_NO", 0x0814},
      {"sr_RS@latin", 0x081a},
      {"sr_RS.UTF-8@latin", 0x081a},
      {"sr_RS", 0x0c1a},
      {"uz_UZ", 0x0443},
      {"uz_UZ@cyrillic", 0x0843},
      {"az_AZ", 0x042c},
      {"he_IL", 0x040d},
      {"iw_IL", 0x040d},
      {"uk_UA", 0x0422},
      {"pl_PL", 0x0415},
      {"hu_HU", 0x040e},
      {"fi_FI", 0x040b},
      {"vi_VN", 0x042a},
      {"fa_IR", 0x0429},
      {"el_GR", 0x0408},
      // Forms.
      {"de-CH", 0x0807},
      {"zh-Hant-TW", 0x0404},
      {"sr-Latn-RS", 0x081a},
      {"DE_ch", 0x0807},
      {"de", 0x0407},
      {"pt", 0x0416},
      {"zh", 0x0804},
      {"de_BE", 0x0407},
      {"zh_TW@unknown", 0x0404},
      {"en_US.ISO-8859-1", 0x0409},
      // Unknown.
      {"C", 0},
      {"POSIX", 0},
      {"C.UTF-8", 0},
      {"", 0},
      {"xx_YY", 0},
      {"_US", 0},
      {"@latin", 0},
      {".UTF-8", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(LocaleToLangId(c.locale), c.langid) << c.locale;
}

// LocaleToLangId reports an unknown locale as 0, but this query has to name some language, so the
// rows without a usable locale expect US English, 0x0409.
TEST(UserDefaultUiLanguage, FollowsTheLocaleVariables) {
  // A null pointer leaves the variable unset, whereas "" sets it to an empty value; the last row
  // depends on that difference.
  struct Case {
    const char* language;
    const char* lc_all;
    const char* lc_messages;
    const char* lang;
    uint16_t langid;
  };
  // The rows show the precedence: LC_ALL beats LC_MESSAGES, which beats LANG, and a LANGUAGE list
  // goes before them unless the locale is "C". In "xx:zh_TW:en" the unknown xx is skipped and
  // zh_TW is taken, giving 0x0404.
  const Case cases[] = {
      {nullptr, nullptr, nullptr, nullptr, 0x0409},
      {nullptr, nullptr, nullptr, "de_CH.UTF-8", 0x0807},
      {nullptr, nullptr, "ja_JP.UTF-8", "de_DE.UTF-8", 0x0411},
      {nullptr, "fr_CA.UTF-8", "ja_JP.UTF-8", "de_DE.UTF-8", 0x0c0c},
      {"pt_BR:en_US", nullptr, nullptr, "de_DE.UTF-8", 0x0416},
      {"xx:zh_TW:en", nullptr, nullptr, "en_US.UTF-8", 0x0404},
      {"fr", "C", nullptr, nullptr, 0x0409},  // LANGUAGE does not count under "C"
      {nullptr, nullptr, nullptr, "C.UTF-8", 0x0409},
      {nullptr, nullptr, nullptr, "xx_YY.UTF-8", 0x0409},
      {"", nullptr, nullptr, "ko_KR.UTF-8", 0x0412},
  };
  for (const auto& c : cases) {
    // Created anew for each row, so that variables set by one row cannot influence the next.
    Sandbox box;  // clears every locale variable
    if (c.language) ::setenv("LANGUAGE", c.language, 1);
    if (c.lc_all) ::setenv("LC_ALL", c.lc_all, 1);
    if (c.lc_messages) ::setenv("LC_MESSAGES", c.lc_messages, 1);
    if (c.lang) ::setenv("LANG", c.lang, 1);
    EXPECT_EQ(UserDefaultUiLanguage(), c.langid)
        << (c.language ? c.language : "-") << " " << (c.lc_all ? c.lc_all : "-") << " "
        << (c.lc_messages ? c.lc_messages : "-") << " " << (c.lang ? c.lang : "-");
  }
}

TEST(GetTickCount, MonotonicMillisecondsWrappingAt32Bits) {
  Sandbox box;
  uint32_t previous = GetTickCount();
  for (int i = 0; i < 1000; ++i) {
    uint32_t now = GetTickCount();
    // Unsigned subtraction stays correct across the wrap: from 0xFFFFFFFF to 1 it gives 2. A step
    // back by 1 would give 0xFFFFFFFF and fail the limit.
    EXPECT_LE(static_cast<uint32_t>(now - previous), 1000u);  // never goes back (modulo 2^32)
    previous = now;
  }
  const uint32_t before = GetTickCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  const uint32_t elapsed = GetTickCount() - before;
  // Cutting both readings to whole milliseconds cannot lose one here, since times at least 30 ms
  // apart still differ by at least 30 after rounding down.
  EXPECT_GE(elapsed, 30u);
  // The upper limit is wide because a busy machine may wake the thread late.
  EXPECT_LT(elapsed, 10000u);
  // It is CLOCK_MONOTONIC in milliseconds, cut to 32 bits.
  struct timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  // The seconds are widened to 64 bits before multiplying, so only the final cast cuts the value.
  // For example, 4294968 s is 4294968000 ms, which becomes 704 after the cut.
  const uint32_t expected =
      static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000);
  // The tick is read after the clock, so the difference counts forward from expected and does not
  // wrap to a huge value.
  EXPECT_LE(static_cast<uint32_t>(GetTickCount() - expected), 1000u);
}

TEST(OsPrettyName, ReadsOsRelease) {
  Sandbox box;
  // The path is set once and the content is rewritten for each case, so the name has to be read
  // from the file again on each call.
  const std::string file = box.Path("os-release");
  ::setenv("VQ_OS_RELEASE", file.c_str(), 1);
  // The values follow shell quoting: double quotes with backslash escapes, single quotes, or no
  // quotes with an escaped space. One case ends in a carriage return that must not become part of
  // the name. A missing or empty PRETTY_NAME falls back to "Linux".
  const std::pair<std::string, std::string> cases[] = {
      {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n",
       "Debian GNU/Linux 12 (bookworm)"},
      {"PRETTY_NAME='Fedora Linux 40 (Workstation Edition)'\n",
       "Fedora Linux 40 (Workstation Edition)"},
      {"PRETTY_NAME=Arch\\ Linux\n", "Arch Linux"},
      {"PRETTY_NAME=\"Say \\\"hi\\\" \\$HOME\"\r\n", "Say \"hi\" $HOME"},
      {"NAME=Foo\n", "Linux"},
      {"PRETTY_NAME=\"\"\n", "Linux"},
  };
  for (const auto& [content, expected] : cases) {
    platform_test::WriteFile(file, content);
    EXPECT_EQ(OsPrettyName(), expected) << content;
  }
  ::setenv("VQ_OS_RELEASE", box.Path("missing").c_str(), 1);
  EXPECT_EQ(OsPrettyName(), "Linux");
  // 10 is exactly representable as a float, so comparing for equality is sound.
  EXPECT_EQ(kOsVersionNumber, 10.0f);
}

TEST(SystemInfo, Architecture) {
  Sandbox box;
  struct utsname u;
  ASSERT_EQ(::uname(&u), 0);
  EXPECT_EQ(MachineArch(), u.machine);
  // The second condition covers a 32-bit build on a 64-bit kernel: pointers have 4 bytes, but a
  // machine name such as "x86_64" contains "64".
  EXPECT_EQ(Is64BitSystem(),
            sizeof(void*) == 8 || std::string(u.machine).find("64") != std::string::npos);
}

TEST(SystemInfo, NetworkAliveCanBeForced) {
  Sandbox box;
  ::setenv("VQ_NETWORK_ALIVE", "0", 1);
  EXPECT_FALSE(IsNetworkAlive());
  ::setenv("VQ_NETWORK_ALIVE", "1", 1);
  EXPECT_TRUE(IsNetworkAlive());
  ::unsetenv("VQ_NETWORK_ALIVE");
  // The real answer agrees with the default route: a machine with one has a live interface.
  if (!DefaultRouteInterface().empty()) {
    EXPECT_TRUE(IsNetworkAlive());
  }
}

TEST(SystemInfo, RootVolumeUuid) {
  Sandbox box;
  ::setenv("VQ_ROOT_UUID", "3F1C0A2B-1111-4222-8333-0123456789AB", 1);
  // The override passes through the same normalisation to lower case that the real value is
  // expected to have.
  EXPECT_EQ(RootVolumeUuid(), "3f1c0a2b-1111-4222-8333-0123456789ab");
  ::unsetenv("VQ_ROOT_UUID");
  const std::string uuid = RootVolumeUuid();
  // An empty result is accepted, as not every machine can name a UUID for its root volume.
  if (!uuid.empty()) {
    // 32 hex digits and 4 hyphens; a wrong length stops the test before the positions are checked.
    ASSERT_EQ(uuid.size(), 36u) << uuid;
    for (size_t i = 0; i < uuid.size(); ++i) {
      // The hyphens close the groups of 8, 4, 4 and 4 digits, which leaves 12 digits at the end.
      if (i == 8 || i == 13 || i == 18 || i == 23) EXPECT_EQ(uuid[i], '-');
      else
        EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(uuid[i])) &&
                    !std::isupper(static_cast<unsigned char>(uuid[i])));
    }
  }
}

TEST(SystemInfo, InterfaceMacAndAdapters) {
  Sandbox box;
  namespace fs = std::filesystem;
  // Root of an imitation sysfs tree, which the code under test reads once VQ_SYSFS_DIR points to
  // it.
  const std::string sys = box.Path("sys");
  struct Nic {
    const char* name;
    const char* address;
    const char* device;  // "" for a virtual device
    bool wireless;
  };
  const Nic nics[] = {
      {"enp3s0", "aa:bb:cc:dd:ee:0f\n", "devices/pci0000:00/0000:00:1c.0/0000:03:00.0", false},
      {"wlp2s0", "02:00:00:00:00:01\n", "devices/pci0000:00/0000:00:1c.1/0000:02:00.0", true},
      {"lo", "00:00:00:00:00:00\n", "", false},
      {"docker0", "02:42:ac:11:00:02\n", "", false},
      {"ib0", "80:00:02:08:fe:80:00:00:00:00:00:00:00:00:00:00:00:00:00:01\n",
       "devices/pci0000:00/x", false},
  };
  for (const auto& n : nics) {
    // The real directory of the interface: docker0 lands in devices/virtual/net/docker0, while
    // enp3s0 lands below its PCI path.
    std::string dir = std::string(*n.device ? n.device : "devices/virtual") + "/net/" + n.name;
    fs::create_directories(sys + "/" + dir);
    platform_test::WriteFile(sys + "/" + dir + "/address", n.address);
    platform_test::WriteFile(sys + "/" + dir + "/type", "1\n");
    // Only interfaces with hardware behind them get a device entry, and only the wireless one gets
    // a wireless folder.
    if (*n.device) fs::create_directories(sys + "/" + dir + "/device");
    if (n.wireless) fs::create_directories(sys + "/" + dir + "/wireless");
    fs::create_directories(sys + "/class/net");
    // The link target is relative to class/net, so two steps up lead back to the root of the tree,
    // as in the real sysfs.
    fs::create_symlink("../../" + dir, sys + "/class/net/" + n.name);
  }
  ::setenv("VQ_SYSFS_DIR", sys.c_str(), 1);
  auto mac = InterfaceMac("enp3s0");
  ASSERT_TRUE(mac);
  EXPECT_EQ(*mac, (std::array<uint8_t, 6>{0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0x0f}));
  EXPECT_FALSE(InterfaceMac("lo"));   // all zero
  EXPECT_FALSE(InterfaceMac("ib0"));  // not 6 bytes
  EXPECT_FALSE(InterfaceMac("missing"));
  // A name containing path separators must be refused rather than followed out of the interface
  // folder.
  EXPECT_FALSE(InterfaceMac("../../etc"));
  EXPECT_FALSE(InterfaceMac(""));

  auto adapters = ListNetAdapters();
  // The list includes lo and ib0 although InterfaceMac yields nothing for them. The indices below
  // rely on the order by name: docker0, enp3s0, ib0, lo, wlp2s0.
  ASSERT_EQ(adapters.size(), 5u);
  EXPECT_EQ(adapters[0].name, "docker0");
  EXPECT_TRUE(adapters[0].virtual_device);
  EXPECT_EQ(adapters[1].name, "enp3s0");
  EXPECT_FALSE(adapters[1].virtual_device);
  EXPECT_FALSE(adapters[1].wireless);
  EXPECT_EQ(adapters[1].arp_type, 1);
  EXPECT_EQ(adapters[1].mac, mac);
  EXPECT_EQ(adapters[4].name, "wlp2s0");
  EXPECT_TRUE(adapters[4].wireless);
}

TEST(SystemInfo, DefaultRouteMacIsThatOfTheRouteInterface) {
  Sandbox box;
  const std::string iface = DefaultRouteInterface();
  // Skipping keeps machines without a route, such as isolated build containers, from failing the
  // test.
  if (iface.empty()) GTEST_SKIP() << "no default route on this machine";
  EXPECT_EQ(DefaultRouteMac(), InterfaceMac(iface));
}

TEST(SystemInfo, DisplayMetricsWithoutADisplay) {
  Sandbox box;  // clears DISPLAY and WAYLAND_DISPLAY
  DisplayMetrics m = GetDisplayMetrics();
  EXPECT_EQ(m.width, 0);
  EXPECT_EQ(m.height, 0);
  // The scale stays at the neutral 1.0 instead of 0, so multiplying or dividing by it remains
  // valid.
  EXPECT_EQ(m.scale, 1.0);
}

}  // namespace
