#include "config/DownloadInfoQuery.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "config/CConfigure.h"
#include "config/LayoutTextSource.h"
#include "settings/ScrambledStrings.h"
#include "tests/support/ScopedOverride.h"
#include "tests/support/TelemetrySandbox.h"
#include "tests/support/WaitUntil.h"
#include "telemetry/SingleUserLog.h"

namespace {

using vqtest::JsonObject;

using vqtest::TheSandbox;

TEST(DownloadInfoRequest, HostEnvironmentAndPackageTypeBySiteAndSystem) {
  struct Case {
    bool testEnv;
    int site;
    float os;
    const char* environment;
    const char* url;
  };
  // Sites 127, 54, 93, 118, 133 and 290 go to the second host as "cn", the other two tried here to
  // the first as "com". The test environment overrides the site: it uses the first host over plain
  // http. A system version below 10 adds package_type=5, and 11 adds nothing.
  const Case cases[] = {
      {false, 61, 10.0f, "com",
       "https://d.example/queryDownloader?LanguageId=1033&SoftWareID=127&SiteID=61"},
      {false, 127, 10.0f, "cn",
       "https://r.example/queryDownloader?LanguageId=1033&SoftWareID=127&SiteID=127"},
      {false, 54, 10.0f, "cn",
       "https://r.example/queryDownloader?LanguageId=1033&SoftWareID=127&SiteID=54"},
      {false, 93, 10.0f, "cn",
       "https://r.example/queryDownloader?LanguageId=1033&SoftWareID=127&SiteID=93"},
      {false, 118, 10.0f, "cn",
       "https://r.example/queryDownloader?LanguageId=1033&SoftWareID=127&SiteID=118"},
      {false, 133, 10.0f, "cn",
       "https://r.example/queryDownloader?LanguageId=1033&SoftWareID=127&SiteID=133"},
      {false, 290, 10.0f, "cn",
       "https://r.example/queryDownloader?LanguageId=1033&SoftWareID=127&SiteID=290"},
      {false, 55, 10.0f, "com",
       "https://d.example/queryDownloader?LanguageId=1033&SoftWareID=127&SiteID=55"},
      {true, 127, 10.0f, "test",
       "http://d.example/queryDownloader?LanguageId=1033&SoftWareID=127&SiteID=127"},
      {true, 61, 10.0f, "test",
       "http://d.example/queryDownloader?LanguageId=1033&SoftWareID=127&SiteID=61"},
      // Windows 8.1 (6.3), Windows 7 (6.1) and an unknown version (0) get the legacy package.
      {false, 61, 6.3f, "com",
       "https://d.example/queryDownloader?LanguageId=1033&SoftWareID=127&SiteID=61&package_type=5"},
      {false, 61, 6.1f, "com",
       "https://d.example/queryDownloader?LanguageId=1033&SoftWareID=127&SiteID=61&package_type=5"},
      {false, 61, 0.0f, "com",
       "https://d.example/queryDownloader?LanguageId=1033&SoftWareID=127&SiteID=61&package_type=5"},
      {false, 61, 11.0f, "com",
       "https://d.example/queryDownloader?LanguageId=1033&SoftWareID=127&SiteID=61"},
  };
  for (const Case& k : cases) {
    // The 1033 is the language and the 127 the downloader id, which the address sends under the
    // name SoftWareID. Both stay fixed while the environment, the site and the system version
    // vary.
    DownloadInfoRequest r =
        BuildDownloadInfoRequest(k.testEnv, k.site, 1033, 127, k.os, "d.example", "r.example");
    EXPECT_EQ(r.environment, k.environment) << k.site;
    EXPECT_EQ(r.url, k.url) << k.site;
  }
}

TEST(DownloadInfoAnswer, ExtractionFromAnyBody) {
  struct Case {
    std::string body;
    std::optional<std::string> answer;
  };
  // The answer runs from the opening tag to the first closing tag after it, so a second closing
  // tag further on is left out. A closing tag that comes before the opening one does not count,
  // and tag names are matched in exact case.
  const Case cases[] = {
      {"<Downloader><a>1</a></Downloader>", "<Downloader><a>1</a></Downloader>"},
      {"HTTP junk\r\n<html><Downloader><a>1</a></Downloader> trailing </Downloader>",
       "<Downloader><a>1</a></Downloader>"},
      {"<Downloader><a>1</a>", std::nullopt},
      {"</Downloader><Downloader>", std::nullopt},
      {"<Downloader></Downloader>", "<Downloader></Downloader>"},
      {"", std::nullopt},
      {"<downloader></downloader>", std::nullopt},
      {std::string("\0\xff<Downloader>\0</Downloader>", 28),
       std::string("<Downloader>\0</Downloader>", 26)},
  };
  // The function does not check the XML inside; it finds the part that the parser is given
  // afterwards.
  for (const Case& k : cases) EXPECT_EQ(ExtractDownloaderAnswer(k.body), k.answer) << k.body;
}

TEST(DownloadInfoAnswer, ParseFillsFieldsByElementName) {
  // The elements are matched by name, and one that is not known is skipped. Line breaks are put
  // into the process name and two addresses on purpose, since services may send them and the
  // parser has to take them out.
  const std::string xml =
      "<Downloader><Downloader_id>127</Downloader_id><Software_id>5</Software_id>"
      "<Site_id>61</Site_id><Software_name>Quorbel Studio</Software_name>"
      "<Software_version>2.3.4.5</Software_version>"
      "<" +
      GetProcessNameKey() + ">Quorbel.exe\r\n</" + GetProcessNameKey() +
      ">"
      "<Install_url>https://i.example/</Install_url>"
      "<Download_url>https://o.example/p/Q_Setup.exe\r\n</Download_url>"
      "<Banner_url>https://b.example/</Banner_url>"
      "<" +
      GetLicenseFileKey() + ">https://l.example/eula</" + GetLicenseFileKey() +
      ">"
      "<Md5>0123456789abcdef0123456789abcdef</Md5><Filesize>5368709120</Filesize>"
      "<Extra_download_url>\nhttps://cdn.example/Q_Setup.exe\n</Extra_download_url>"
      "<Cnet_download_url>https://c.example/</Cnet_download_url>"
      "<Md5_extra>fedcba9876543210fedcba9876543210</Md5_extra>"
      "<Downloader_type>2</Downloader_type><Downloader_config>7</Downloader_config>"
      "<Unknown>ignored</Unknown></Downloader>";
  ConfigureData d;
  ASSERT_TRUE(ParseDownloaderAnswer(xml, d));
  EXPECT_EQ(d.Downloader_id, 127);
  EXPECT_EQ(d.Software_id, 5);
  EXPECT_EQ(d.Site_id, 61);
  EXPECT_EQ(d.Software_name, "Quorbel Studio");
  EXPECT_EQ(d.Software_version, "2.3.4.5");
  EXPECT_EQ(d.ProcessName, "Quorbel.exe");
  EXPECT_EQ(d.Install_url, "https://i.example/");
  EXPECT_EQ(d.Download_url, "https://o.example/p/Q_Setup.exe");
  EXPECT_EQ(d.Banner_url, "https://b.example/");
  EXPECT_EQ(d.LicenseFileUrl, "https://l.example/eula");
  EXPECT_EQ(d.Md5, "0123456789abcdef0123456789abcdef");
  // 5368709120 is above the 32-bit range, so the size must be read as a 64-bit number.
  EXPECT_EQ(d.Filesize, 5368709120LL);
  EXPECT_EQ(d.Extra_download_url, "https://cdn.example/Q_Setup.exe");
  EXPECT_EQ(d.Cnet_download_url, "https://c.example/");
  EXPECT_EQ(d.Md5_extra, "fedcba9876543210fedcba9876543210");
  EXPECT_EQ(d.Downloader_type, 2);
  EXPECT_EQ(d.Downloader_config, 7);
  // The parse itself leaves the load state, the source and the URL list alone.
  EXPECT_EQ(d.m_nLoadState, 1);
  EXPECT_TRUE(d.m_vecUrls.empty());
}

// The cases cover what a parse does with repeated, unreadable, overlong and forbidden values. An
// unreadable number spoils one field, but a name or version with a path part refuses the whole
// answer.
TEST(DownloadInfoAnswer, ParseEdgeCases) {
  struct Case {
    const char* name;
    std::string xml;
    bool ok;
    std::function<void(const ConfigureData&)> check;
  };
  const std::string longName(300, 'N');
  std::string longWide;
  // 300 characters take 600 bytes. A cut at 259 characters leaves 518 bytes, while a cut at 259
  // bytes would split the 130th character in half.
  for (int i = 0; i < 300; ++i) longWide += "\xC3\xA9";  // "é", two bytes each
  const Case cases[] = {
      {"later duplicates win",
       "<Downloader><Md5>aa</Md5><Site_id>1</Site_id><Md5>bb</Md5><Site_id>2</Site_id></Downloader>",
       true,
       [](const ConfigureData& d) {
         EXPECT_EQ(d.Md5, "bb");
         EXPECT_EQ(d.Site_id, 2);
       }},
      {"non-numeric integers leave the field",
       "<Downloader><Downloader_id>abc</Downloader_id><Site_id>12x</Site_id><Filesize></Filesize>"
       "<Downloader_type>99999999999</Downloader_type><Software_id> 8 </Software_id></Downloader>",
       true,
       [](const ConfigureData& d) {
         // Unlike the label table, the answer takes a number only as a whole: "12x" leaves 42 in
         // place where the lenient reading would store 12. Blanks around a number are accepted, so
         // " 8 " gives 8.
         EXPECT_EQ(d.Downloader_id, 41);
         EXPECT_EQ(d.Site_id, 42);
         EXPECT_EQ(d.Filesize, 43);
         // 99999999999 does not fit in an int, so the field keeps its default of 3 instead of
         // stopping at the upper limit.
         EXPECT_EQ(d.Downloader_type, 3);
         EXPECT_EQ(d.Software_id, 8);
       }},
      {"line breaks removed from the three addresses and the process name only",
       "<Downloader><Download_url>https://a\r\n.example/</Download_url>"
       "<Extra_download_url>\r\nhttps://b.example/\n</Extra_download_url>"
       "<Install_url>https://i.example/\n</Install_url></Downloader>",
       true,
       [](const ConfigureData& d) {
         EXPECT_EQ(d.Download_url, "https://a.example/");
         EXPECT_EQ(d.Extra_download_url, "https://b.example/");
         // The install address keeps its line break, because it is not among the fields that are
         // cleaned.
         EXPECT_EQ(d.Install_url, "https://i.example/\n");
       }},
      {"product name cut at 259 characters",
       "<Downloader><Software_name>" + longName + "</Software_name></Downloader>", true,
       [&](const ConfigureData& d) { EXPECT_EQ(d.Software_name, std::string(259, 'N')); }},
      {"product name cut at 259 characters, not bytes",
       "<Downloader><Software_name>" + longWide + "</Software_name></Downloader>", true,
       [&](const ConfigureData& d) { EXPECT_EQ(d.Software_name, longWide.substr(0, 518)); }},
      {"entities decoded", "<Downloader><Software_name>A &amp; B</Software_name></Downloader>",
       true, [](const ConfigureData& d) { EXPECT_EQ(d.Software_name, "A & B"); }},
      {"empty answer element", "<Downloader></Downloader>", true,
       [](const ConfigureData& d) { EXPECT_EQ(d.Md5, "keep"); }},
      {"not well-formed", "<Downloader><Md5>x</Downloader>", false, nullptr},
      {"garbage", "\x01\x02 not xml", false, nullptr},
      {"empty", "", false, nullptr},
      {"process name with a separator",
       "<Downloader><Process_name>../bin/sh</Process_name></Downloader>", false, nullptr},
      {"product name with a separator",
       "<Downloader><Software_name>a\\b</Software_name></Downloader>", false, nullptr},
      {"version with dot-dot",
       "<Downloader><Software_version>1/../../x</Software_version></Downloader>", false, nullptr},
  };
  for (const Case& k : cases) {
    ConfigureData d;
    // Start values that no case sends, so that a field left alone can be told from one set to 0 or
    // emptied.
    d.Downloader_id = 41;
    d.Site_id = 42;
    d.Filesize = 43;
    d.Md5 = "keep";
    std::string xml = k.xml;
    // The process-name key is a build setting; the case above uses its default spelling.
    const std::string defaultKey = "Process_name";
    const std::string key = GetProcessNameKey();
    // The search goes on after the inserted key, so a key that itself contains the default
    // spelling is not replaced again without end. The opening and the closing tag are both
    // changed.
    for (size_t at = 0; (at = xml.find(defaultKey, at)) != std::string::npos; at += key.size())
      xml.replace(at, defaultKey.size(), key);
    EXPECT_EQ(ParseDownloaderAnswer(xml, d), k.ok) << k.name;
    // Cases that must fail have no check; calling an empty std::function would throw.
    if (k.check) k.check(d);
    if (!k.ok) {
      // A refused answer must leave the record as it was, even where the bad element comes after
      // good ones.
      EXPECT_EQ(d.Md5, "keep") << k.name;
    }
  }
}

TEST(DownloadInfoAnswer, RecordParseSetsStateSourceAndUrlList) {
  TheSandbox();
  CConfigure c(127, 1033, 61);
  // Without a stored answer the parse reports 0 and the record stays not loaded.
  EXPECT_EQ(c.parseDownloadInfoXml(), 0);  // nothing kept yet
  EXPECT_EQ(c.m_nLoadState, 1);

  // The record takes over the text through a unique_ptr. The first address is a CDN one, so the
  // list below holds only the second.
  c.SetDownloaderXml(std::make_unique<std::string>(
      "<Downloader><Download_url>https://cdn.example/p.exe</Download_url>"
      "<Extra_download_url>https://origin.example/p.exe</Extra_download_url>"
      "<Downloader_config>5</Downloader_config></Downloader>"));
  EXPECT_EQ(c.parseDownloadInfoXml(), 1);
  EXPECT_EQ(c.m_nLoadState, 2);
  EXPECT_EQ(c.m_nLoadSource, 1);
  EXPECT_EQ(c.m_vecUrls, std::vector<std::string>{"https://origin.example/p.exe"});
  // A successful parse also passes the configuration number on to the user log, which lives
  // outside the record.
  EXPECT_EQ(CSingleUserLog::GetInstance()->GetDownloaderConfig(), 5);

  c.SetDownloaderXml(std::make_unique<std::string>("<Downloader><Md5>x</Downloader>"));
  // A failed parse takes the loaded state back from 2 to 1, so an earlier success does not hide a
  // later bad answer.
  EXPECT_EQ(c.parseDownloadInfoXml(), 0);
  EXPECT_EQ(c.m_nLoadState, 1);

  // The product name stands before the bad process name and is valid by itself, so this shows that
  // values are not stored one by one while the answer is being read. The backslash form of the
  // path is refused like the slash form.
  c.SetDownloaderXml(std::make_unique<std::string>("<Downloader><Software_name>x</Software_name><" +
                                                   GetProcessNameKey() + ">..\\evil.exe</" +
                                                   GetProcessNameKey() + "></Downloader>"));
  EXPECT_EQ(c.parseDownloadInfoXml(), 0);
  EXPECT_EQ(c.m_nLoadState, 1);
  EXPECT_EQ(c.Software_name, "");  // refused answers change nothing
}

// ---- Against a configuration-service stand-in on loopback -------------------------------------

struct Services {
  // The main and the regional server run the same handler, so which of them received a request
  // shows which host was chosen.
  vqtest::TestServer main{{.handler = vqtest::ServicesPath("config_service_handler.py")}};
  vqtest::TestServer regional{{.handler = vqtest::ServicesPath("config_service_handler.py")}};
  vqtest::TestServer plain{
      {.handler = vqtest::ServicesPath("config_service_handler.py"), .plain = true}};
};

Services& TheServices() {
  // Created at the first call and never deleted, so the servers start once and serve the tests
  // that follow.
  static Services* s = new Services();
  return *s;
}

class QueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TheSandbox();
    Services& s = TheServices();
    ASSERT_TRUE(s.main.Started()) << s.main.Error();
    ASSERT_TRUE(s.regional.Started()) << s.regional.Error();
    ASSERT_TRUE(s.plain.Started()) << s.plain.Error();
    // Brings the handler's switches back to normal, since a test may have ended with a held answer
    // or padding. The answer text is not among them, so tests that leave an unusual answer behind
    // put an ordinary one back themselves.
    for (auto* server : {&s.main, &s.regional, &s.plain})
      server->Control(JsonObject{{"prefix", ""},
                                 {"suffix", ""},
                                 {"status", 200},
                                 {"hold", false},
                                 {"release", false},
                                 {"max_inflight", 0},
                                 {"pad", 0},
                                 {"announce", true}});
    // The query reads its hosts from these variables, so they must be set before a test asks for
    // the configuration.
    setenv("VQ_CONFIG_HOST", s.main.HostPort().c_str(), 1);
    setenv("VQ_CONFIG_HOST_CN", s.regional.HostPort().c_str(), 1);
    // A left-over file could switch on the test environment. Removing a file that is not there is
    // no error.
    std::filesystem::remove(TheSandbox().Path("bin/vq_downloader.cfg"));
  }
  void TearDown() override { std::filesystem::remove(TheSandbox().Path("bin/vq_downloader.cfg")); }
  // The production limits during the test, whatever they were before.
  vqtest::ScopedOverride<DownloadInfoQueryLimits> queryLimits_{
      GetDownloadInfoQueryLimits, SetDownloadInfoQueryLimits, {}};

  static std::vector<vqtest::ServerRequest> Queries(const vqtest::TestServer& server) {
    std::vector<vqtest::ServerRequest> out;
    // The server's list keeps growing over the tests and may hold requests for other paths, so
    // callers compare its size with an earlier one.
    for (auto& r : server.Requests())
      if (r.path == "/queryDownloader") out.push_back(r);
    return out;
  }
};

TEST_F(QueryTest, SynchronousQueryStoresAndParsesTheAnswer) {
  Services& s = TheServices();
  // The text around the answer imitates a page that wraps it, so the query has to cut the answer
  // out before storing it.
  s.main.Control(JsonObject{
      {"prefix", "<html>garbage before "},
      {"suffix", " and after</html>"},
      {"answer",
       "<Downloader><Software_name>Quorbel</Software_name><Software_version>2.0.0.1</Software_version>"
       "<Download_url>https://origin.example/Q_Setup.exe\r\n</Download_url><Md5>abc</Md5></Downloader>"}});
  const size_t before = Queries(s.main).size();
  CConfigure c(127, 1033, 61);
  EXPECT_EQ(c.getDownloadInfoXml(true), 1);
  auto queries = Queries(s.main);
  ASSERT_EQ(queries.size(), before + 1);
  // A site outside the test environment must be asked over TLS.
  EXPECT_TRUE(queries.back().tls);
  // This system's version number is 10: no legacy package type.
  EXPECT_EQ(queries.back().query, "LanguageId=1033&SoftWareID=127&SiteID=61");
  EXPECT_EQ(c.getQueryUrl(), "https://" + s.main.HostPort() +
                                 "/queryDownloader?LanguageId=1033&SoftWareID=127&SiteID=61");
  // Nothing from the prefix may stand before the opening tag.
  EXPECT_EQ(c.DownloaderXml().rfind("<Downloader>", 0), 0u);
  EXPECT_EQ(c.m_nLoadState, 1);  // the query alone does not load

  ASSERT_EQ(c.parseDownloadInfoXml(), 1);
  EXPECT_EQ(c.Software_name, "Quorbel");
  EXPECT_EQ(c.Download_url, "https://origin.example/Q_Setup.exe");
  EXPECT_EQ(c.m_vecUrls, std::vector<std::string>{"https://origin.example/Q_Setup.exe"});

  auto lines = TheSandbox().LogMessages(" GetCbsInfo New interface(");
  ASSERT_FALSE(lines.empty());
  // The first number after the environment is libcurl's result code, and 0 means success.
  EXPECT_EQ(lines.back().rfind(" GetCbsInfo New interface(com): 0, ", 0), 0u) << lines.back();
  // The argument true names the event SyncGetCbsTime; false, as in the next test, names it
  // AsyncGetCbsTime.
  EXPECT_TRUE(TheSandbox().WaitForEvent("Other", "SyncGetCbsTime", "0"));
}

TEST_F(QueryTest, RegionalSiteAsksTheRegionalHost) {
  Services& s = TheServices();
  const size_t mainBefore = Queries(s.main).size();
  const size_t regionalBefore = Queries(s.regional).size();
  // Here 127 is both the downloader id and the site; the site, the third argument, is what selects
  // the regional host.
  CConfigure c(127, 1033, 127);
  c.getDownloadInfoXml(false);
  EXPECT_EQ(Queries(s.regional).size(), regionalBefore + 1);
  // The main server must stay untouched: the regional host replaces it and is not asked in
  // addition.
  EXPECT_EQ(Queries(s.main).size(), mainBefore);
  EXPECT_EQ(TheSandbox()
                .LogMessages(" GetCbsInfo New interface(")
                .back()
                .rfind(" GetCbsInfo New interface(cn): 0, ", 0),
            0u);
  EXPECT_TRUE(TheSandbox().WaitForEvent("Other", "AsyncGetCbsTime", "0"));
}

TEST_F(QueryTest, TestEnvironmentAsksTheDefaultHostOverPlainHttp) {
  Services& s = TheServices();
  // The test environment uses http on the default host, so that variable has to point at the
  // server without TLS.
  setenv("VQ_CONFIG_HOST", s.plain.HostPort().c_str(), 1);
  // This file switches the test environment on; TearDown removes it again so that later tests use
  // the normal hosts.
  vqtest::WriteFile(TheSandbox().Path("bin/vq_downloader.cfg"), "[Settings]\nTestEnv=1\n");
  const size_t before = Queries(s.plain).size();
  CConfigure c(127, 1033, 127);  // a regional site: the test environment wins
  c.getDownloadInfoXml(true);
  auto queries = Queries(s.plain);
  ASSERT_EQ(queries.size(), before + 1);
  EXPECT_FALSE(queries.back().tls);
  EXPECT_EQ(c.getQueryUrl().rfind("http://", 0), 0u);
  EXPECT_EQ(TheSandbox()
                .LogMessages(" GetCbsInfo New interface(")
                .back()
                .rfind(" GetCbsInfo New interface(test): 0, ", 0),
            0u);
  EXPECT_EQ(c.parseDownloadInfoXml(), 1);
}

TEST_F(QueryTest, AnswerWithoutEndTagKeepsTheEarlierAnswer) {
  Services& s = TheServices();
  CConfigure c(127, 1033, 61);
  c.getDownloadInfoXml(true);
  const std::string first = c.DownloaderXml();
  ASSERT_FALSE(first.empty());
  // The opening tag without its end makes the body no answer, although the transfer itself
  // succeeds.
  s.main.Control(JsonObject{{"answer", "<Downloader><Software_name>Other</Software_name>"}});
  c.getDownloadInfoXml(true);
  // The earlier text is kept, so a single bad response does not cost the record an answer it
  // already had.
  EXPECT_EQ(c.DownloaderXml(), first);
  // Puts a complete answer back for the tests that follow.
  s.main.Control(JsonObject{
      {"answer",
       "<Downloader><Software_name>Stand-in</Software_name><Software_version>2.0.0.1</Software_version>"
       "<Download_url>https://origin.example/pkg/Product_Setup.exe</Download_url></Downloader>"}});
}

TEST_F(QueryTest, UnresolvableHostSendsDL003) {
  // The ending .invalid is reserved and does not resolve, so the failure does not depend on the
  // network.
  setenv("VQ_CONFIG_HOST", "config-service.invalid", 1);
  CConfigure c(127, 1033, 61);
  c.getDownloadInfoXml(true);
  EXPECT_EQ(c.DownloaderXml(), "");
  // Code 6 is libcurl's "could not resolve host", which is reported as DL003; nothing was
  // received, hence the 0 after it.
  EXPECT_EQ(TheSandbox()
                .LogMessages(" GetCbsInfo New interface(")
                .back()
                .rfind(" GetCbsInfo New interface(com): 6, 0, ", 0),
            0u);
  EXPECT_TRUE(TheSandbox().WaitForEvent("Other", "FlowError", "DL003"));
  EXPECT_EQ(c.parseDownloadInfoXml(), 0);
}

TEST_F(QueryTest, StalledServiceTimesOutWithDL002) {
  Services& s = TheServices();
  // The server takes the request but holds back the answer, so the connection succeeds and the
  // overall time limit has to end the query.
  s.main.Control(JsonObject{{"hold", true}});
  // One second keeps the test short; the override puts the earlier limits back when the fixture
  // goes away.
  queryLimits_.Set({.timeoutSec = 1, .connectTimeoutSec = 1});
  CConfigure c(127, 1033, 61);
  const auto start = std::chrono::steady_clock::now();
  c.getDownloadInfoXml(true);
  // The bound is far above the one-second limit, so a slow machine passes while a query without a
  // working limit does not.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
  // Lets the handler finish the request it is still holding.
  s.main.Control(JsonObject{{"release", true}});
  EXPECT_EQ(c.DownloaderXml(), "");
  // Code 28 is libcurl's timeout, reported as DL002.
  EXPECT_EQ(TheSandbox()
                .LogMessages(" GetCbsInfo New interface(")
                .back()
                .rfind(" GetCbsInfo New interface(com): 28, ", 0),
            0u);
  EXPECT_TRUE(TheSandbox().WaitForEvent("Other", "FlowError", "DL002"));
}

TEST_F(QueryTest, RefusedConnectionSendsNoFlowError) {
  // A port nobody listens on: libcurl code 7, which is neither DL002 nor DL003.
  setenv("VQ_CONFIG_HOST", "127.0.0.1:1", 1);
  // Other tests in the same sandbox send flow errors, so the check is that their number has not
  // grown.
  const size_t before = TheSandbox().EventLabels("FlowError").size();
  CConfigure c(127, 1033, 61);
  c.getDownloadInfoXml(true);
  EXPECT_EQ(TheSandbox()
                .LogMessages(" GetCbsInfo New interface(")
                .back()
                .rfind(" GetCbsInfo New interface(com): 7, 0, ", 0),
            0u);
  ASSERT_TRUE(TheSandbox().WaitForEvent("Other", "SyncGetCbsTime", "0"));
  EXPECT_EQ(TheSandbox().EventLabels("FlowError").size(), before);
}

// The limit applies to the whole body and not to the answer inside it, so blanks after a short,
// complete answer can push it over.
TEST_F(QueryTest, AnswerLongerThanTheCapIsNoAnswerAndEndsTheTransfer) {
  Services& s = TheServices();
  const std::string answer =
      "<Downloader><Software_name>Padded</Software_name><Software_version>3.0</Software_version>"
      "</Downloader>";
  // Blanks after the answer that make the body exactly the cap.
  const size_t fill = kMaxDownloadInfoAnswerBytes - answer.size();
  struct Case {
    const char* name;
    size_t pad;
    bool announce;  // the body's length is sent ahead
    bool taken;
  };
  // A body exactly at the cap is accepted and one byte more is refused. When the length is
  // announced it is known before the body arrives; when it is not, the limit has to be noticed
  // while the data comes in.
  const Case cases[] = {
      {"exactly the cap", fill, true, true},
      {"one byte over", fill + 1, true, false},
      {"one byte over, length not announced", fill + 1, false, false},
      {"64 MiB, length not announced", 64 * kMaxDownloadInfoAnswerBytes, false, false},
  };
  for (const Case& c : cases) {
    // Read before the query, so that the wait below can tell this answer's end from the earlier
    // ones.
    const int answered = s.main.State()["answered"].asInt();
    s.main.Control(JsonObject{{"answer", answer}, {"pad", c.pad}, {"announce", c.announce}});
    CConfigure record(127, 1033, 61);
    record.getDownloadInfoXml(true);
    const std::string line = TheSandbox().LogMessages(" GetCbsInfo New interface(").back();
    if (c.taken) {
      EXPECT_EQ(record.DownloaderXml(), answer) << c.name;
      EXPECT_EQ(record.parseDownloadInfoXml(), 1) << c.name;
      EXPECT_EQ(record.Software_name, "Padded") << c.name;
      // After code 0 stands the size of the body, blanks included.
      EXPECT_EQ(line.rfind(" GetCbsInfo New interface(com): 0, 1048576, ", 0), 0u) << line;
    } else {
      // Nothing of the body is kept: the query failed as when nothing arrives.
      EXPECT_EQ(record.DownloaderXml(), "") << c.name;
      EXPECT_EQ(record.parseDownloadInfoXml(), 0) << c.name;
      EXPECT_EQ(record.m_nLoadState, kLoadStateNotLoaded) << c.name;
      // Code 63 is libcurl's "maximum file size exceeded"; the size is logged as 0.
      EXPECT_EQ(line.rfind(" GetCbsInfo New interface(com): 63, 0, ", 0), 0u) << line;
    }
    // The server has ended the answer, by sending it whole or by seeing the client leave.
    EXPECT_TRUE(vqtest::WaitUntil([&] { return s.main.State()["answered"].asInt() > answered; }))
        << c.name;
    // Applies to the 64 MiB case alone. Less than half of the padding, 32 MiB, may have been sent,
    // which leaves ample room for data buffered in the connection; for the small cases such a
    // comparison would say nothing.
    if (c.pad > 8 * kMaxDownloadInfoAnswerBytes) {
      // The transfer ended at the cap: the connection never took the rest of the body.
      EXPECT_LT(s.main.State()["sent"].asUInt64(), c.pad / 2) << c.name;
    }
  }

  // A record keeps its earlier answer when a later one is too long.
  CConfigure record(127, 1033, 61);
  // The padding is taken away first, so that the record has a good answer to keep.
  s.main.Control(JsonObject{{"pad", 0}});
  record.getDownloadInfoXml(true);
  EXPECT_EQ(record.DownloaderXml(), answer);
  s.main.Control(JsonObject{{"pad", fill + 1}});
  record.getDownloadInfoXml(true);
  EXPECT_EQ(record.DownloaderXml(), answer);

  // Replaces the padded test answer with an ordinary one that has a version and an address, since
  // SetUp does not reset the answer.
  s.main.Control(JsonObject{
      {"answer",
       "<Downloader><Software_name>Stand-in</Software_name><Software_version>2.0.0.1</Software_version>"
       "<Download_url>https://origin.example/pkg/Product_Setup.exe</Download_url></Downloader>"}});
}

struct Window : IDownloadInfoWindow {
  CConfigure record{127, 1033, 61};
  // Atomic because the test sets it on one thread while the background query reads it on another.
  std::atomic<bool> installStarted{false};
  CConfigure& DownloadInfoRecord() override { return record; }
  bool IsInstallStarted() const override { return installStarted; }
};

TEST_F(QueryTest, BackgroundThreadLoadsTheRecordBeforeInstall) {
  Window w;
  // Run on a real thread, as in use; the query, the parse and the load all happen inside this one
  // call.
  std::thread t([&] { EXPECT_EQ(AsyncGetCbsInfoThreadFunc(&w), 0); });
  t.join();
  // State 2 with source 1 means the record was loaded from the service's answer.
  EXPECT_EQ(w.record.LoadState(), 2);
  EXPECT_EQ(w.record.Snapshot().m_nLoadSource, 1);
  EXPECT_EQ(w.record.Snapshot().Software_version, "2.0.0.1");
}

TEST_F(QueryTest, BackgroundResultIsDroppedOnceTheInstallHasStarted) {
  Window w;
  // Set before the thread starts, so the outcome does not depend on timing.
  w.installStarted = true;
  const size_t before = TheSandbox().LogLines(" GetDownloaderInfo(Async) abandon").size();
  std::thread t([&] { AsyncGetCbsInfoThreadFunc(&w); });
  t.join();
  EXPECT_EQ(TheSandbox().LogLines(" GetDownloaderInfo(Async) abandon").size(), before + 1);
  // The record is left not loaded, because from here on the install thread is the one that loads
  // it.
  EXPECT_EQ(w.record.LoadState(), 1);
  EXPECT_FALSE(w.record.DownloaderXml().empty());  // the answer was kept, just not parsed
}

// Both threads work on one record. The test holds the first query open, starts the install and
// shows that the second query is sent only after the first has ended.
TEST_F(QueryTest, InstallThreadWaitsForTheBackgroundQueryInsteadOfRacingIt) {
  Services& s = TheServices();
  s.main.Control(JsonObject{{"hold", true}});
  const size_t before = Queries(s.main).size();
  Window w;
  // Has a different source from the service's answer, so a fall-back to the embedded values would
  // show up as source 2.
  LayoutTextTable labels(
      std::map<std::string, std::string>{{"Download_url", "https://embedded.example/p.exe"}});
  std::thread background([&] { AsyncGetCbsInfoThreadFunc(&w); });
  // Waits until the background query has reached the server; an install thread started earlier
  // could get in first and the order would be reversed.
  ASSERT_EQ(s.main.WaitForRequests(
                      before + 1, std::chrono::seconds(20),
                      [](const vqtest::ServerRequest& r) { return r.path == "/queryDownloader"; })
                    .size() >= before + 1,
            true);
  // The user presses Install while the background query is still out.
  w.installStarted = true;
  std::atomic<int> state{0};
  // Blocks until the background query is over, so it needs its own thread while the test goes on
  // to release the server.
  std::thread install([&] { state = w.record.LoadForInstall(labels); });
  // The install thread must not send its own query while the background one is held. A short
  // window for a query that must not come.
  auto more = s.main.WaitForRequests(
      before + 2, std::chrono::milliseconds(300),
      [](const vqtest::ServerRequest& r) { return r.path == "/queryDownloader"; });
  // Still just the background query: the install thread is waiting.
  EXPECT_EQ(more.size(), before + 1);
  // Ends the background query. Its result is then abandoned, because the install has started, and
  // the waiting thread goes on with its own query.
  s.main.Control(JsonObject{{"release", true}});
  background.join();
  install.join();
  EXPECT_EQ(state, 2);
  EXPECT_EQ(w.record.Snapshot().m_nLoadSource, 1);  // the install thread's own query
  // One query from each thread, and no more.
  EXPECT_EQ(Queries(s.main).size(), before + 2);
  EXPECT_FALSE(TheSandbox().LogLines(" GetDownloaderInfo(Async) abandon").empty());
  s.main.Control(JsonObject{{"hold", false}});
}

TEST_F(QueryTest, InstallFallsBackToTheEmbeddedConfiguration) {
  // The connection is refused at once, so the fall-back is reached without waiting for a timeout.
  setenv("VQ_CONFIG_HOST", "127.0.0.1:1", 1);
  CConfigure c(127, 1033, 61);
  LayoutTextTable labels({{"Download_url", "https://cdn.example/p.exe"},
                          {"Extra_download_url", "https://origin.example/p.exe"},
                          {"InstallTimeout", "600"}});
  EXPECT_EQ(c.LoadForInstall(labels), 2);
  EXPECT_EQ(c.m_nLoadSource, 2);
  // The embedded addresses go through the same filter as the service's, so the CDN address is left
  // out here too.
  EXPECT_EQ(c.m_vecUrls, std::vector<std::string>{"https://origin.example/p.exe"});
  EXPECT_EQ(TheSandbox().LogMessages(" Configure Load From").back(), " Configure Load From File! ");
  // Loaded records are not reloaded.
  setenv("VQ_CONFIG_HOST", TheServices().main.HostPort().c_str(), 1);
  const size_t before = Queries(TheServices().main).size();
  // Returns the loaded state from the first call without asking the service.
  EXPECT_EQ(c.LoadForInstall(labels), 2);
  EXPECT_EQ(Queries(TheServices().main).size(), before);
}

}  // namespace
