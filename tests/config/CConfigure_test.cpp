#include "config/CConfigure.h"

#include <gtest/gtest.h>

#include <climits>
#include <thread>

#include "tests/support/TelemetrySandbox.h"
#include "config/LayoutTextSource.h"
#include "logging/Logging.h"
#include "settings/ScrambledStrings.h"
#include "config/UrlKinds.h"

namespace {

using vqtest::TheSandbox;

// The shipped embedded configuration's values (a product build of downloader 127, site 61).
LayoutTextTable ShippedLabels() {
  // The process-name and licence keys come from functions, so the table uses the same spelling as
  // the code that looks them up. There is no Downloader_type or Downloader_config entry here, so
  // what a load leaves in those two fields does not come from this table.
  return LayoutTextTable(
      {{"Downloader_id", "127"},
       {"Software_id", "0"},
       {"Site_id", "61"},
       {"Language_id", "1033"},
       {"Software_name", "Quorbel Studio"},
       {"Software_version", "1.0.0.0"},
       {GetProcessNameKey(), "QuorbelStudio.exe"},
       {"Install_url", ""},
       {"Download_url", "https://cdn.quorbel.example/pkg/QuorbelStudio_Setup.exe"},
       {"Extra_download_url", "https://www.quorbel.example/pkg/QuorbelStudio_Setup.exe"},
       {"Banner_url", ""},
       {GetLicenseFileKey(), ""},
       {"Md5", ""},
       {"Filesize", ""},
       {"ProductSize", ""},
       {"Cnet_download_url", ""},
       {"Md5_extra", ""},
       {"Gif_duration", "3"},
       {"NeedStart_flag", "1"},
       {"admin_flag", "1"},
       {"MainPid", "2739"},
       {"InstallTimeout", "600"},
       {"Support32System", "0"}});
}

class ConfigureTest : public ::testing::Test {
 protected:
  // Touches the sandbox before the test body runs, so that it is in place before a record is made
  // or writes to the log.
  void SetUp() override { TheSandbox(); }
};

TEST_F(ConfigureTest, ConstructorSetsDefaultsAndTheGivenIds) {
  // The arguments are the downloader, the language and the site, in that order; three plain
  // integers are easily swapped.
  CConfigure c(127, 1033, 61);
  // State 1 is "not loaded" and 2 "loaded". Source 0 is none, 1 the service's answer and 2 the
  // embedded table.
  EXPECT_EQ(c.m_nLoadState, 1);
  EXPECT_EQ(c.m_nLoadSource, 0);
  EXPECT_EQ(c.Filesize, 0);
  EXPECT_EQ(c.Downloader_id, 127);
  EXPECT_EQ(c.Language_id, 1033);
  EXPECT_EQ(c.Site_id, 61);
  EXPECT_EQ(c.Software_id, 0);
  EXPECT_EQ(c.Downloader_type, 3);
  EXPECT_EQ(c.Downloader_config, 0);
  EXPECT_EQ(c.InstallTimeout, 240);
  EXPECT_TRUE(c.m_vecUrls.empty());
  EXPECT_EQ(c.getQueryUrl(), "");
  EXPECT_EQ(c.DownloaderXml(), "");
}

// Without the commit the fields take the table's values, but a caller that looks at the load state
// still sees a record that has to be loaded.
TEST_F(ConfigureTest, UncommittedLoadFillsFieldsButStaysNotLoaded) {
  CConfigure c(1, 2, 3);
  EXPECT_EQ(c.loadFromLayout(ShippedLabels(), false), 1);
  EXPECT_EQ(c.m_nLoadState, 1);
  EXPECT_EQ(c.m_nLoadSource, 0);
  EXPECT_TRUE(c.m_vecUrls.empty());
  EXPECT_EQ(c.Downloader_id, 127);
  EXPECT_EQ(c.Site_id, 61);
  EXPECT_EQ(c.Language_id, 1033);
  EXPECT_EQ(c.Software_name, "Quorbel Studio");
  EXPECT_EQ(c.Software_version, "1.0.0.0");
  EXPECT_EQ(c.ProcessName, "QuorbelStudio.exe");
  EXPECT_EQ(c.InstallTimeout, 600);
  // The type changes from the constructor's 3 to 1 on a load from the table, even though the table
  // has no label for it.
  EXPECT_EQ(c.Downloader_type, 1);
  EXPECT_EQ(c.Downloader_config, 0);
}

TEST_F(ConfigureTest, CommittedLoadOfTheShippedFileKeepsOnlyTheOriginAddress) {
  CConfigure c(127, 1033, 61);
  c.loadFromLayout(ShippedLabels(), true);
  EXPECT_EQ(c.m_nLoadState, 2);
  EXPECT_EQ(c.m_nLoadSource, 2);
  EXPECT_EQ(c.InstallTimeout, 600);
  // Download_url is left out of the list because its host begins with "cdn.", so the extra address
  // is the single candidate.
  EXPECT_EQ(c.m_vecUrls,
            std::vector<std::string>{"https://www.quorbel.example/pkg/QuorbelStudio_Setup.exe"});
}

TEST_F(ConfigureTest, UrlListTakesNonEmptyOriginAddressesInOrder) {
  struct Case {
    std::string download, extra;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"https://a.example/p.exe",
       "https://b.example/p.exe",
       {"https://a.example/p.exe", "https://b.example/p.exe"}},
      {"https://cdn.example/p.exe", "https://b.example/p.exe", {"https://b.example/p.exe"}},
      {"https://a.example/p.exe", "https://x.example/dl.p.exe", {"https://a.example/p.exe"}},
      {"https://cdn.example/p.exe", "https://dl.example/p.exe", {}},
      {"", "https://b.example/p.exe", {"https://b.example/p.exe"}},
      {"", "", {}},
      // Only http(s) addresses are download candidates (they also reach the advice link).
      {"file:///etc/passwd", "javascript:alert(1)", {}},
      {"ftp://a.example/p.exe", "HTTPS://b.example/p.exe", {"HTTPS://b.example/p.exe"}},
  };
  for (const Case& k : cases) {
    CConfigure c(0, 0, 0);
    // Committed, because an uncommitted load leaves the URL list empty.
    c.loadFromLayout(
        LayoutTextTable({{"Download_url", k.download}, {"Extra_download_url", k.extra}}), true);
    EXPECT_EQ(c.m_vecUrls, k.expected) << k.download << " | " << k.extra;
  }
}

// Label numbers are read leniently: leading blanks, a sign and trailing text are accepted, text
// without digits gives 0, and a value out of range stops at the limit of int.
TEST_F(ConfigureTest, NumbersReadLikeTheRuntimeParse) {
  struct Case {
    std::string text;
    int expected;
  };
  const Case cases[] = {{"127", 127},
                        {" 61", 61},
                        {"127abc", 127},
                        {"abc", 0},
                        {"", 0},
                        {"-5", -5},
                        {"+7", 7},
                        {"99999999999", INT_MAX},
                        {"-99999999999", INT_MIN}};
  for (const Case& k : cases) {
    CConfigure c(1, 1, 1);
    c.loadFromLayout(LayoutTextTable(std::map<std::string, std::string>{{"Site_id", k.text}}),
                     false);
    EXPECT_EQ(c.Site_id, k.expected) << "'" << k.text << "'";
  }
  // The file size needs 64 bits: 5368709120 bytes would be cut to INT_MAX if it were read like the
  // identifiers.
  CConfigure big(0, 0, 0);
  big.loadFromLayout(
      LayoutTextTable(std::map<std::string, std::string>{{"Filesize", "5368709120"}}), false);
  EXPECT_EQ(big.Filesize, 5368709120LL);
}

TEST_F(ConfigureTest, InstallTimeoutFromTheFile) {
  struct Case {
    std::string text;
    int expected;
  };
  // A text that reads as 0 becomes 242, whether it is "0", empty or a word, while 1 is kept.
  // "4294967296" must stop at INT_MAX; cut to its low 32 bits it would be 0 and come out as 242.
  const Case cases[] = {{"600", 600},  {"0", 242}, {"", 242},
                        {"soon", 242}, {"1", 1},   {"4294967296", INT_MAX}};
  for (const Case& k : cases) {
    CConfigure c(0, 0, 0);
    c.loadFromLayout(
        LayoutTextTable(std::map<std::string, std::string>{{"InstallTimeout", k.text}}), true);
    EXPECT_EQ(c.InstallTimeout, k.expected) << "'" << k.text << "'";
  }
  // The constructor's 240 holds until a load happens, so 240 and 242 tell an untouched record from
  // one loaded without a usable timeout.
  CConfigure never(0, 0, 0);
  EXPECT_EQ(never.InstallTimeout, 240);
}

TEST_F(ConfigureTest, ResetKeepsTheSecondAddressItsDigestAndTheCnetAddress) {
  CConfigure c(0, 0, 0);
  // The shipped table has empty digests, an empty file size and software id 0. They get real
  // values here, since a reset of fields that were already empty would prove nothing.
  LayoutTextTable labels = ShippedLabels();
  labels.Set("Md5", "0123456789abcdef0123456789abcdef");
  labels.Set("Md5_extra", "fedcba9876543210fedcba9876543210");
  labels.Set("Cnet_download_url", "https://cnet.example/p.exe");
  labels.Set("Filesize", "1000");
  labels.Set("Software_id", "9");
  c.loadFromLayout(labels, true);
  // The reset also takes back the commit: state and source return to what the constructor sets, so
  // the record counts as not loaded again.
  ASSERT_EQ(c.resetContent(), 1);
  EXPECT_EQ(c.m_nLoadState, 1);
  EXPECT_EQ(c.m_nLoadSource, 0);
  EXPECT_EQ(c.Filesize, 0);
  EXPECT_EQ(c.Software_id, 0);
  for (const std::string* s : {&c.Software_name, &c.Software_version, &c.Download_url, &c.Md5,
                               &c.ProcessName, &c.Install_url, &c.Banner_url, &c.LicenseFileUrl})
    EXPECT_EQ(*s, "");
  EXPECT_TRUE(c.m_vecUrls.empty());
  EXPECT_EQ(c.Extra_download_url, "https://www.quorbel.example/pkg/QuorbelStudio_Setup.exe");
  EXPECT_EQ(c.Md5_extra, "fedcba9876543210fedcba9876543210");
  EXPECT_EQ(c.Cnet_download_url, "https://cnet.example/p.exe");
  // Identifiers and behaviour settings are not part of the reset.
  EXPECT_EQ(c.Downloader_id, 127);
  EXPECT_EQ(c.InstallTimeout, 600);
}

TEST_F(ConfigureTest, PrintContentWritesTheSourceLineThenOneLinePerField) {
  CConfigure c(0, 0, 0);
  c.loadFromLayout(ShippedLabels(), true);
  const size_t before = TheSandbox().LogLines(" Configure Load From").size();
  c.printContent();
  auto sources = TheSandbox().LogMessages(" Configure Load From");
  ASSERT_EQ(sources.size(), before + 1);
  EXPECT_EQ(sources.back(), " Configure Load From File! ");
  auto ids = TheSandbox().LogMessages(" [Downloader Id]: ");
  ASSERT_FALSE(ids.empty());
  EXPECT_EQ(ids.back(), " [Downloader Id]: 127");
  EXPECT_EQ(TheSandbox().LogMessages(" [Remote Path]: ").back(),
            " [Remote Path]: https://cdn.quorbel.example/pkg/QuorbelStudio_Setup.exe");
  EXPECT_EQ(TheSandbox().LogMessages(" [Downloader config]: ").back(), " [Downloader config]: 0");

  // The lines of one print, in order, starting at its source line.
  logging::FlushLogFile();
  const std::string log = vqtest::ReadFile(TheSandbox().LogPath());
  const size_t start = log.rfind(" Configure Load From File! ");
  size_t at = start;
  for (const char* label :
       {" [File ContentLength]: ", " [Downloader Id]: ", " [SoftWare Id]: ", " [Site Id]: ",
        " [Language Id]: ", " [Software Name]: ", " [Software Version]: ", " [Remote Path]: ",
        " [MD5 String]: ", " [Process Name]: ", " [Install Url]: ", " [Banner Url]: ",
        " [Licensefile Url]: ", " [Extra Download Url]: ", " [Cnet Download Url]: ",
        " [MD5 Extra String]: ", " [Downloader config]: "}) {
    const size_t next = log.find(label, at);
    ASSERT_NE(next, std::string::npos) << label;
    at = next;
  }

  CConfigure empty(0, 0, 0);
  empty.printContent();
  EXPECT_EQ(TheSandbox().LogMessages(" Configure Load From").back(),
            " Configure Load From Nothing! ");
}

struct Owner : IConfigureOwner {
  // Stands in for the main window. The record may be null, which GetProductVersion has to answer
  // with an empty text.
  const CConfigure* record = nullptr;
  const CConfigure* OwnedConfigure() const override { return record; }
};

// GetProductVersion takes no argument and reaches the record through the registered owner, so no
// owner, an owner without a record and an owner with one are tried in turn.
TEST_F(ConfigureTest, ProductVersionComesFromTheMainWindowsRecord) {
  EXPECT_EQ(GetProductVersion(), "");
  Owner owner;
  SetConfigureOwner(&owner);
  EXPECT_EQ(GetProductVersion(), "");  // a window without a record yet
  CConfigure c(0, 0, 0);
  // An uncommitted load is enough, since the version is an ordinary field and does not wait for
  // the loaded state.
  c.loadFromLayout(ShippedLabels(), false);
  owner.record = &c;
  EXPECT_EQ(GetProductVersion(), "1.0.0.0");
  // Readable from another thread while the record is reloaded.
  std::thread reader([] {
    for (int i = 0; i < 200; ++i) {
      const std::string v = GetProductVersion();
      EXPECT_TRUE(v == "1.0.0.0" || v == "" || v == "3.1") << v;
    }
  });
  LayoutTextTable other = ShippedLabels();
  other.Set("Software_version", "3.1");
  for (int i = 0; i < 200; ++i) c.loadFromLayout(i % 2 ? other : ShippedLabels(), true);
  // The reader goes through the owner and the record, both locals of this test, so it must finish
  // before either goes away.
  reader.join();
  // Unregisters the local owner; otherwise later calls would follow a pointer to a destroyed
  // object.
  SetConfigureOwner(nullptr);
  EXPECT_EQ(GetProductVersion(), "");
}

TEST_F(ConfigureTest, LabelTableFromAConfigurationFragment) {
  // The text starts with the UTF-8 byte order mark, which must not keep the XML from being read.
  const std::string xml =
      "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<VerticalLayout><VerticalLayout name=\"Product_config\">\n"
      "  <Label name=\"Downloader_id\" text=\"127\" />\n"
      "  <Label name=\"Software_name\" text=\"Quorbel &amp; Co\" />\n"
      "  <Label name=\"Md5\" />\n"
      "</VerticalLayout></VerticalLayout>";
  auto table = LayoutTextTable::FromConfigureXml(xml);
  ASSERT_TRUE(table.has_value());
  EXPECT_EQ(table->LabelText("Downloader_id"), "127");
  EXPECT_EQ(table->LabelText("Software_name"), "Quorbel & Co");
  // A label without a text attribute, a name that belongs to a layout instead of a label and an
  // unknown name all read as an empty text, so LabelText alone cannot tell them apart.
  EXPECT_EQ(table->LabelText("Md5"), "");
  EXPECT_EQ(table->LabelText("Product_config"), "");
  EXPECT_EQ(table->LabelText("Missing"), "");
  // Broken or empty XML gives no table at all, which differs from a table without labels.
  EXPECT_FALSE(LayoutTextTable::FromConfigureXml("<VerticalLayout><Label name=\"a\"").has_value());
  EXPECT_FALSE(LayoutTextTable::FromConfigureXml("").has_value());
}

TEST(UrlKinds, CdnAddresses) {
  struct Case {
    const char* text;
    bool cdn;
  };
  // The test is a plain search for "cdn." or "dl." in exact case. "/cdn/" has no dot after it and
  // "download" does not contain "dl.", so neither counts.
  const Case cases[] = {
      {"https://cdn.example.com/p.exe", true},
      {"https://dl.example.com/p.exe", true},
      {"https://www.example.com/download/p.exe", false},
      {"https://www.handl.example.com/p.exe", true},  // "dl." inside a longer name
      {"https://mycdn.example.com/p.exe", true},
      {"https://CDN.example.com/p.exe", false},  // exact case
      {"https://DL.example.com/p.exe", false},
      {"https://example.com/cdn/p.exe", false},
      {"", false}};
  for (const Case& k : cases) {
    EXPECT_EQ(IsCdnUrl(std::string_view(k.text)), k.cdn) << k.text;
    const std::string narrow(k.text);
    // The wide overload must agree with the narrow one. Copying character by character is a valid
    // conversion here because the addresses are plain ASCII.
    EXPECT_EQ(IsCdnUrl(std::wstring(narrow.begin(), narrow.end())), k.cdn) << k.text;
  }
}

TEST(UrlKinds, UsableDownloadAddresses) {
  struct Case {
    const char* text;
    bool usable;
  };
  const Case cases[] = {{"https://o.example/p.exe", true},
                        {"http://o.example/p.exe", true},
                        {"https://cdn.example/p.exe", false},
                        {"", false},
                        {"file:///tmp/p.exe", false},
                        {"javascript:alert(1)", false},
                        {"ftp://o.example/p.exe", false},
                        {"https://o.example/a b.exe", false},
                        {"o.example/p.exe", false}};
  for (const Case& k : cases) EXPECT_EQ(IsUsableDownloadUrl(k.text), k.usable) << k.text;
}

TEST(UrlKinds, InstallerAddresses) {
  struct Case {
    const char* text;
    bool exe;
  };
  // The last four characters decide, in exact case, so a query after ".exe" makes the answer
  // false. A text shorter than four characters counts as an installer: "abc" is true while "abcd"
  // is false.
  const Case cases[] = {{"https://x.example/p.exe", true},
                        {"https://x.example/p.apk", false},
                        {"https://x.example/p.EXE", false},
                        {"https://x.example/p.exe?x=1", false},
                        {"", true},
                        {"abc", true},
                        {".exe", true},
                        {"abcd", false}};
  for (const Case& k : cases) EXPECT_EQ(IsExeUrl(k.text), k.exe) << k.text;
}

}  // namespace
