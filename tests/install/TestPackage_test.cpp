// The test installer package made by scripts/make-test-package: signed, unsigned and tampered
// copies get the expected signature verdicts, and the signed package installs the product
// with the installer switches, writes its log and records its language and source.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "authenticode/AuthenticodeVerifier.h"
#include "tests/authenticode/SignatureFixtures.h"

namespace {

namespace fs = std::filesystem;
using namespace authenticode;

// ok stays false until the build script has exited with 0; the files under dir may be used only
// when it is true.
struct Package {
  bool ok = false;
  std::string dir;
  std::string Path(const std::string& name) const { return dir + "/" + name; }
};

// The last switch as the build defines it, e.g. " /SRCNAME=".
std::string SourceSwitch() { return VQ_INSTALLER_SOURCE_SWITCH; }
std::string SwitchName() {
  std::string s = SourceSwitch();
  // Drops the leading blanks, so " /SRCNAME=" loses one character and "/SRCNAME=" would stay as it
  // is. The switch is passed as an argument of its own below, where a leading blank would become
  // part of the argument.
  s.erase(0, s.find_first_not_of(' '));
  return s;  // "/SRCNAME="
}

const Package& GetPackage() {
  // Built on the first call and shared by the tests of this process, since making and signing a
  // package is slow compared with the checks. Tests must leave its files unchanged and write to
  // scratch folders of their own.
  static const Package package = [] {
    Package p;
    p.dir = authenticode_test::NewScratchDir("package");
    const int rc = authenticode_test::RunProgram(
        {VQ_MAKE_TEST_PACKAGE, "--out-dir", p.dir, "--size-mib", "3", "--product", "Demo Product",
         "--exe", "demoproduct", "--source-switch", SourceSwitch()},
        p.dir + "/build.log");
    // A failed build is only remembered here; SetUp turns it into a test failure that shows the
    // build log.
    p.ok = rc == 0;
    return p;
  }();
  return package;
}

class TestPackageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests need not check
    // for missing package files.
    ASSERT_TRUE(GetPackage().ok) << authenticode_test::ReadText(GetPackage().Path("build.log"));
  }
  static TrustOptions Options() {
    TrustOptions o;
    // The package is signed under a root of its own, so the verifier has to be given the anchors
    // written beside it.
    o.anchor_file = GetPackage().Path("anchors.pem");
    return o;
  }
};

TEST_F(TestPackageTest, SignedUnsignedAndTamperedVerdicts) {
  const auto& p = GetPackage();
  EXPECT_GE(fs::file_size(p.Path("TestProduct_setup.sh")), 3u << 20);
  EXPECT_EQ(VerifyFile(p.Path("TestProduct_setup.sh"), Options()).result, kTrustOk);
  const TrustVerdict unsignedVerdict =
      VerifyFile(p.Path("TestProduct_setup-unsigned.sh"), Options());
  EXPECT_EQ(unsignedVerdict.result, TRUST_E_NOSIGNATURE);
  EXPECT_EQ(unsignedVerdict.last_error, TRUST_E_NOSIGNATURE);
  EXPECT_EQ(VerifyFile(p.Path("TestProduct_setup-tampered.sh"), Options()).result,
            TRUST_E_BAD_DIGEST);
  const std::string info = authenticode_test::ReadText(p.Path("package.info"));
  EXPECT_NE(info.find("md5="), std::string::npos);
  EXPECT_NE(info.find("size=" + std::to_string(fs::file_size(p.Path("TestProduct_setup.sh")))),
            std::string::npos);
}

TEST_F(TestPackageTest, InstallsWithTheInstallerSwitches) {
  const auto& p = GetPackage();
  const std::string root =
      authenticode_test::NewScratchDir("install target");  // a blank in the path
  // The blank in the product folder, the log name and the root checks that paths survive the
  // switches whole. The quotes added around them below are part of the argument text, as no shell
  // removes them.
  const std::string dir = root + "/Demo Product";
  const std::string log = root + "/logs/Demo Product_Setup_20261215101010.log";
  // Each switch is one argument; folder values may come with or without quotes.
  const int rc = authenticode_test::RunProgram(
      {p.Path("TestProduct_setup.sh"), "/VERYSILENT", "/SP-", "/NORESTART", "/DIR=\"" + dir + "\"",
       "/LANG=zhcn", "/LOG=\"" + log + "\"", SwitchName() + "vq_downloader_123"});
  ASSERT_EQ(rc, 0);
  EXPECT_TRUE(fs::is_regular_file(dir + "/bin/demoproduct"));
  EXPECT_GE(fs::file_size(dir + "/data/product.dat"), 3u << 20);
  const std::string ini = authenticode_test::ReadText(dir + "/installer.ini");
  // The newline in the searched text pins the end of the value, so "Language=zhcn" followed by
  // more characters would not match.
  EXPECT_NE(ini.find("Language=zhcn\n"), std::string::npos) << ini;
  EXPECT_NE(ini.find("Source=vq_downloader_123\n"), std::string::npos) << ini;
  const std::string text = authenticode_test::ReadText(log);
  EXPECT_NE(text.find("Installation process succeeded."), std::string::npos) << text;
  EXPECT_NE(text.find("Dest dir: " + dir + "\n"), std::string::npos) << text;
  // The installed program runs.
  EXPECT_EQ(authenticode_test::RunProgram({dir + "/bin/demoproduct"}, root + "/run.out"), 0);
  EXPECT_NE(authenticode_test::ReadText(root + "/run.out").find("Demo Product"), std::string::npos);
}

TEST_F(TestPackageTest, UnwritableFolderFailsWithALog) {
  const auto& p = GetPackage();
  const std::string root = authenticode_test::NewScratchDir("blocked");
  // A regular file stands where a parent folder is needed, so file/sub cannot be created by any
  // user. Removing write permission instead would not stop a test run as root.
  authenticode_test::WriteBytes(root + "/file", {'x'});
  const std::string log = root + "/setup.log";
  const int rc =
      authenticode_test::RunProgram({p.Path("TestProduct_setup.sh"), "/VERYSILENT",
                                     "/DIR=" + root + "/file/sub", "/LOG=" + log, "/LANG=de"},
                                    root + "/out.txt");
  // The log lies outside the blocked path, so it can be written even though the installation
  // fails.
  EXPECT_NE(rc, 0);
  EXPECT_NE(authenticode_test::ReadText(log).find("Installation process failed."),
            std::string::npos);
}

}  // namespace
