#include "install/PackageFiles.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "install/DownloadUrl.h"
#include "install/RequestCounter.h"
#include "platform/Registry.h"
#include "tests/support/TelemetrySandbox.h"
#include "config/LayoutTextSource.h"

namespace {

using vqtest::JsonObject;

namespace fs = std::filesystem;
using vqtest::ReadFile;
using vqtest::TheSandbox;
using vqtest::WriteFile;

class PackageFilesTest : public ::testing::Test {
 protected:
  // The result is unused. The call makes sure the sandbox is there before the test body runs, also
  // for tests that never mention it themselves.
  void SetUp() override { TheSandbox(); }
};

TEST_F(PackageFilesTest, StemAndFileNameFromTheEmbeddedAddress) {
  struct Case {
    std::string extra;
    std::string stem;
    std::string withVersion;
    std::string withStamp;
  };
  // The extension is not simply copied. An .exe address keeps .exe, a .zip address and one without
  // an extension both give .apk, and an empty address gives .exe with nothing before the
  // underscore.
  const Case cases[] = {
      {"https://www.q.example/pkg/Quorbel_Setup.exe", "Quorbel_Setup", "Quorbel_Setup_1.2.3.4.exe",
       "Quorbel_Setup_20240102030405006.exe"},
      // Two dots in the last segment: the stem ends at the first, the name at the last.
      {"https://www.q.example/pkg/Quorbel.Setup.exe", "Quorbel", "Quorbel.Setup_1.2.3.4.exe",
       "Quorbel.Setup_20240102030405006.exe"},
      {"https://www.q.example/pkg/Quorbel.zip", "Quorbel", "Quorbel_1.2.3.4.apk",
       "Quorbel_20240102030405006.apk"},
      // No "." after the last "/": the stem is the product name, the name keeps everything.
      {"https://www.q.example/pkg/Quorbel", "Quorbel Studio", "Quorbel_1.2.3.4.apk",
       "Quorbel_20240102030405006.apk"},
      // No "/" at all.
      {"Quorbel_Setup.exe", "Quorbel Studio", "Quorbel_Setup_1.2.3.4.exe",
       "Quorbel_Setup_20240102030405006.exe"},
      {"", "Quorbel Studio", "_1.2.3.4.exe", "_20240102030405006.exe"},
  };
  for (const Case& k : cases) {
    LayoutTextTable labels({{"Extra_download_url", k.extra}, {"Software_name", "Quorbel Studio"}});
    EXPECT_EQ(GetPackageStem(labels), k.stem) << k.extra;
    EXPECT_EQ(GetPackageFileName(labels, "1.2.3.4", "20240102030405006", true), k.withVersion)
        << k.extra;
    EXPECT_EQ(GetPackageFileName(labels, "1.2.3.4", "20240102030405006", false), k.withStamp)
        << k.extra;
  }
}

// The product version comes from the service's answer: limited and cleaned in the file name,
// so a 300-character version still names a file that can be made.
TEST_F(PackageFilesTest, AnswerVersionInThePackageNameIsLimitedAndCleaned) {
  LayoutTextTable labels(std::map<std::string, std::string>{
      {"Extra_download_url", "https://www.q.example/pkg/Quorbel_Setup.exe"}});
  const std::string name = GetPackageFileName(labels, std::string(300, '9'), "", true);
  EXPECT_EQ(name, "Quorbel_Setup_" + std::string(64, '9') + ".exe");
  EXPECT_EQ(GetPackageFileName(labels, "1.0\t\x01", "", true), "Quorbel_Setup_1.0__.exe");
  std::string dir;
  ASSERT_TRUE(GetDownloadDir(labels, dir));
  WriteFile(dir + name + ".xml", "x");  // the longest companion can be created
  EXPECT_EQ(ReadFile(dir + name + ".xml"), "x");
}

// An empty stem (a file name that starts with ".", an empty product name) never makes the
// temporary folder itself the download folder.
TEST_F(PackageFilesTest, AnEmptyStemGivesThePrivateFolderNotTheTemporaryFolder) {
  const std::string own = fs::canonical(TheSandbox().Path("temp")).string() + "/vq-" +
                          std::to_string(::geteuid()) + "/";
  using Labels = std::map<std::string, std::string>;
  for (const Labels& entries :
       {Labels{{"Extra_download_url", "https://q.example/pkg/.hidden.exe"}},
        Labels{{"Extra_download_url", "https://q.example/get"}, {"Software_name", ""}}}) {
    const LayoutTextTable labels(entries);
    std::string dir;
    ASSERT_TRUE(GetDownloadDir(labels, dir));
    EXPECT_EQ(dir, own);
  }
}

TEST_F(PackageFilesTest, DownloadDirIsCreatedBelowTheTemporaryFolder) {
  // With a single entry the map type is spelled out, because a lone nested pair of string literals
  // could also match an iterator-pair constructor.
  LayoutTextTable labels(std::map<std::string, std::string>{
      {"Extra_download_url", "https://q.example/pkg/DirCase_Setup.exe"}});
  std::string dir;
  ASSERT_TRUE(GetDownloadDir(labels, dir));
  // The returned folder has its symbolic links resolved and ends in a slash, so the expected text
  // starts from the canonical temp path. DirCase_Setup is the stem of the address.
  EXPECT_EQ(dir, fs::canonical(TheSandbox().Path("temp")).string() + "/DirCase_Setup/");
  EXPECT_TRUE(fs::is_directory(dir));
  std::string again;
  ASSERT_TRUE(GetDownloadDir(labels, again));  // already there
  EXPECT_EQ(again, dir);

  // A file in the folder's place: the private per-user folder is used instead.
  WriteFile(TheSandbox().Path("temp/Blocked"), "x");
  // The stem of this address is Blocked, the same name as the plain file just written, so no
  // folder of that name can be made directly in the temp folder.
  LayoutTextTable blocked(std::map<std::string, std::string>{
      {"Extra_download_url", "https://q.example/pkg/Blocked.exe"}});
  EXPECT_TRUE(GetDownloadDir(blocked, again));
  EXPECT_EQ(again, fs::canonical(TheSandbox().Path("temp")).string() + "/vq-" +
                       std::to_string(::geteuid()) + "/Blocked/");

  // A folder that cannot be made.
  LayoutTextTable below(
      {{"Extra_download_url", "https://q.example/pkg/noext"}, {"Software_name", "Blocked/inner"}});
  // The last segment has no dot, so the stem falls back to the product name Blocked/inner. Its
  // parent in the temp folder is the plain file from above.
  EXPECT_FALSE(GetDownloadDir(below, again));
}

TEST_F(PackageFilesTest, PackageFolderDependsOnTheKindOfPackage) {
  // An .exe belongs in the first folder and a .zip in the second. The result ends in exactly one
  // slash whether or not the folder was passed with one.
  EXPECT_EQ(GetPackageFolder("https://q.example/p.exe", "/t/P/", "/d/P"), "/t/P/");
  EXPECT_EQ(GetPackageFolder("https://q.example/p.zip", "/t/P/", "/d/P"), "/d/P/");
  EXPECT_EQ(GetPackageFolder("https://q.example/p.zip", "/t/P/", "/d/P/"), "/d/P/");
  const PackagePaths p = MakePackagePaths("/t/P/", "P_1.0.exe");
  EXPECT_EQ(p.package, "/t/P/P_1.0.exe");
  // The side files append their suffix to the whole package name, extension included. The
  // clearAppData test below builds its file names by the same rule.
  EXPECT_EQ(p.resume, "/t/P/P_1.0.exe.db");
  EXPECT_EQ(p.taskInfo, "/t/P/P_1.0.exe.xml");
}

TEST_F(PackageFilesTest, ResumeCheckKeepsOnlyAVerifiedPackageOfThisVersion) {
  const std::string md5 = "0123456789abcdef0123456789abcdef";
  const std::string md5Extra = "fedcba9876543210fedcba9876543210";
  struct Case {
    const char* name;
    // An empty string and nullopt differ: the first writes an empty resume file, which fails the
    // check and costs the package, while the second writes none and leaves the package alone.
    std::optional<std::string> record;  // nullopt: no resume file
    // Tells whether the package and task files survive, which is not the same as the return value.
    bool kept;
  };
  const Case cases[] = {
      {"matching digest", "1.0.0.0###" + md5, true},
      {"upper-case digest", "1.0.0.0###0123456789ABCDEF0123456789ABCDEF", true},
      {"second digest", "1.0.0.0###" + md5Extra, true},
      {"trailing line break", "1.0.0.0###" + md5 + "\r\n", true},
      {"other version", "1.0.0.1###" + md5, false},
      {"other digest", "1.0.0.0###00000000000000000000000000000000", false},
      {"no separator", "1.0.0.0" + md5, false},
      {"empty record", std::string(), false},
      {"no record", std::nullopt, true},
  };
  const std::string dir = TheSandbox().Path("resume/");
  fs::create_directories(dir);
  for (const Case& k : cases) {
    const PackagePaths p = MakePackagePaths(dir, "P_1.0.0.0.exe");
    WriteFile(p.package, "package");
    WriteFile(p.taskInfo, "<TaskInfo/>");
    if (k.record) WriteFile(p.resume, *k.record);
    const bool keptReported = CheckResumeRecord(p, "1.0.0.0", md5, md5Extra);
    // True needs a record that was checked and matched. Without a record the files stay, yet the
    // call returns false because nothing was verified.
    EXPECT_EQ(keptReported, k.kept && k.record.has_value()) << k.name;
    EXPECT_EQ(fs::exists(p.package), k.kept) << k.name;
    EXPECT_EQ(fs::exists(p.taskInfo), k.kept) << k.name;
    // The record is used up by the check whatever the outcome, so a second call on the same paths
    // would find none.
    EXPECT_FALSE(fs::exists(p.resume)) << k.name;
    // The cases share one set of paths, so kept files must go before the next round. Removing a
    // path that is already gone is not an error.
    fs::remove(p.package);
    fs::remove(p.taskInfo);
  }
  // A stale record without package files deletes only itself.
  const PackagePaths p = MakePackagePaths(dir, "Gone.exe");
  WriteFile(p.resume, "9###x");
  EXPECT_FALSE(CheckResumeRecord(p, "1.0.0.0", md5, md5Extra));
  EXPECT_FALSE(fs::exists(p.resume));

  // A record without a digest proves nothing, also when no second digest is configured.
  const PackagePaths bare = MakePackagePaths(dir, "Bare.exe");
  WriteFile(bare.package, "package");
  WriteFile(bare.resume, "1.0.0.0###");
  // The digest part of the record is empty and so is the second configured digest. A plain
  // comparison would call them equal and keep an unverified package.
  EXPECT_FALSE(CheckResumeRecord(bare, "1.0.0.0", md5, ""));
  EXPECT_FALSE(fs::exists(bare.package));
}

TEST_F(PackageFilesTest, ClearAppDataDeletesThePackageAndItsPlan) {
  LayoutTextTable labels(std::map<std::string, std::string>{
      {"Extra_download_url", "https://q.example/pkg/Clear_Setup.exe"}});
  std::string dir;
  ASSERT_TRUE(GetDownloadDir(labels, dir));
  // Written out by hand, this must equal the name derived from the address and version 2.0, or
  // clearAppData would look for a different file.
  const std::string package = dir + "Clear_Setup_2.0.exe";
  WriteFile(package, "p");
  WriteFile(package + ".xml", "x");
  WriteFile(package + ".db", "d");
  WriteFile(dir + "Clear_Setup_1.0.exe", "older version");
  clearAppData(labels, "2.0");
  EXPECT_FALSE(fs::exists(package));
  EXPECT_FALSE(fs::exists(package + ".xml"));
  // The resume record and the package of another version are left in place; only the package of
  // the given version and its .xml go.
  EXPECT_TRUE(fs::exists(package + ".db"));
  EXPECT_TRUE(fs::exists(dir + "Clear_Setup_1.0.exe"));
  clearAppData(labels, "2.0");  // nothing left: no error
}

TEST_F(PackageFilesTest, RequestCounterCountsCdnFailures) {
  const std::string product = "Counter Product";
  std::string text;
  // Reading fails as long as no counter was stored, so this product name must not be used by an
  // earlier test.
  EXPECT_FALSE(ReadRequestCounter(product, text));
  EXPECT_FALSE(IsCdnForbidden(product));
  for (int i = 1; i <= 10; ++i) {
    ASSERT_TRUE(IncreaseRequestCounter(product));
    ASSERT_TRUE(ReadRequestCounter(product, text));
    EXPECT_EQ(text, std::to_string(i));
    // The CDN counts as forbidden from the fourth failure on: counts 1 to 3 give false, 4 to 10
    // give true.
    EXPECT_EQ(IsCdnForbidden(product), i >= 4) << i;
  }
  // The value lives in the product's uninstall key (key names compare without case).
  EXPECT_EQ(
      platform::RegGetString(platform::RegRoot::kLocalMachine,
                             "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + product,
                             "RequestTooMuchTimes"),
      "10");

  struct Case {
    const char* stored;
    const char* next;
  };
  // Stored text is read leniently: junk and negative values count as zero, so the next value is 1,
  // and 7abc is read as 7. The largest 32-bit signed value stays where it is instead of
  // overflowing.
  for (const Case& k : {Case{"0", "1"}, Case{"-3", "1"}, Case{"junk", "1"}, Case{"7abc", "8"},
                        Case{"2147483647", "2147483647"}}) {
    ASSERT_TRUE(WriteRequestCounter(product, k.stored));
    ASSERT_TRUE(IncreaseRequestCounter(product));
    ASSERT_TRUE(ReadRequestCounter(product, text));
    EXPECT_EQ(text, k.next) << k.stored;
  }
  // A product name that would name another key is refused.
  EXPECT_FALSE(WriteRequestCounter("..\\..\\Run", "1"));
  // A backslash separates key levels, so this name would mean key b below key a rather than one
  // product.
  EXPECT_FALSE(IncreaseRequestCounter("a\\b"));
  EXPECT_FALSE(platform::RegKeyExists(platform::RegRoot::kLocalMachine,
                                      "SoftWare\\Microsoft\\Windows\\CurrentVersion\\Run"));
}

TEST_F(PackageFilesTest, CheckRemotePathTakesTheFirstOriginAddress) {
  struct Case {
    std::vector<std::string> urls;
    std::string expected;
  };
  // Hosts starting with cdn. or dl. are passed over, as are file: and javascript: addresses. The
  // first address left wins; if none is left, or the list is empty, the result is empty and the
  // log shows -1.
  const Case cases[] = {
      {{"https://o1.example/p.exe", "https://o2.example/p.exe"}, "https://o1.example/p.exe"},
      {{"https://cdn.example/p.exe", "https://o2.example/p.exe"}, "https://o2.example/p.exe"},
      {{"https://cdn.example/p.exe", "https://dl.example/p.exe"}, ""},
      {{"file:///etc/passwd", "javascript:x()", "https://o3.example/p.exe"},
       "https://o3.example/p.exe"},
      {{}, ""},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(checkRemotePath(k.urls, "Remote Product"), k.expected);
    const std::string expectedLine =
        k.expected.empty() ? " checkRemotePath fail: -1" : " UrlUsed: " + k.expected;
    // Lines from earlier rounds stay in the log, so only the last match belongs to this call.
    EXPECT_EQ(TheSandbox()
                  .LogMessages(k.expected.empty() ? " checkRemotePath fail: " : " UrlUsed: ")
                  .back(),
              expectedLine);
  }
  // Has to come before the counter is written below, since 4 is the lowest count that forbids the
  // CDN.
  EXPECT_EQ(TheSandbox().LogMessages(" isForbidCDN: ").back(), " isForbidCDN: 0");
  ASSERT_TRUE(WriteRequestCounter("Remote Product", "4"));
  checkRemotePath({"https://o1.example/p.exe"}, "Remote Product");
  EXPECT_EQ(TheSandbox().LogMessages(" isForbidCDN: ").back(), " isForbidCDN: 1");
}

TEST_F(PackageFilesTest, LegacyPackageFallsBackWhenTheServerHasNone) {
  vqtest::TestServer server({.initialState = JsonObject{{"status", 404}, {"body", ""}}});
  ASSERT_TRUE(server.Started()) << server.Error();
  const std::string legacy = server.BaseUrl() + "/pkg/Quorbel_qbwin.exe";
  const LayoutTextTable both({{"Download_url", "https://origin.example/Q.exe"},
                              {"Extra_download_url", "https://www.example/Q2.exe"}});
  const LayoutTextTable firstCdn({{"Download_url", "https://cdn.example/Q.exe"},
                                  {"Extra_download_url", "https://www.example/Q2.exe"}});
  const LayoutTextTable firstEmpty(
      {{"Download_url", ""}, {"Extra_download_url", "https://www.example/Q2.exe"}});
  const LayoutTextTable noneUsable({{"Download_url", "https://cdn.example/Q.exe"},
                                    {"Extra_download_url", "https://dl.example/Q2.exe"}});
  EXPECT_EQ(CheckLegacyPackageUrl(legacy, both, 6.1f), "https://origin.example/Q.exe");
  // A 404 is still a completed transfer, so the curl code is 0 and the fallback has to go by the
  // HTTP status.
  EXPECT_EQ(TheSandbox().LogMessages(" Curl check win78 link").back(),
            " Curl check win78 link, http code is 404, curl code is 0");
  EXPECT_EQ(TheSandbox().LogMessages(" UrlUsed change to: ").back(),
            " UrlUsed change to: https://origin.example/Q.exe");
  EXPECT_EQ(CheckLegacyPackageUrl(legacy, firstCdn, 6.1f), "https://www.example/Q2.exe");
  EXPECT_EQ(CheckLegacyPackageUrl(legacy, firstEmpty, 6.3f), "https://www.example/Q2.exe");
  // Both replacements are on passed-over hosts, so the legacy address is returned although the
  // server has no such file.
  EXPECT_EQ(CheckLegacyPackageUrl(legacy, noneUsable, 6.1f), legacy);
  // One request for each of the four calls above; the calls below must leave this number
  // unchanged.
  const size_t probes = server.Requests().size();
  EXPECT_EQ(probes, 4u);

  // No probe on current systems or for other packages; a package the server has stays.
  EXPECT_EQ(CheckLegacyPackageUrl(legacy, both, 10.0f), legacy);
  EXPECT_EQ(CheckLegacyPackageUrl(server.BaseUrl() + "/pkg/Quorbel.exe", both, 6.1f),
            server.BaseUrl() + "/pkg/Quorbel.exe");
  EXPECT_EQ(server.Requests().size(), probes);
  // The server now has the package, so the same arguments that gave the origin address at first
  // must return the legacy one.
  server.Control(JsonObject{{"status", 200}});
  EXPECT_EQ(CheckLegacyPackageUrl(legacy, both, 6.1f), legacy);
}

}  // namespace
