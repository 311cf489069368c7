// vqtool install: the whole flow in a child process against loopback stand-ins (package host,
// configuration service, telemetry collector), in the shared sandbox (support/Sandbox.h). A signed
// package is installed and the product started; a tampered one is rejected and discarded.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <unistd.h>

#include "tests/authenticode/SignatureFixtures.h"
#include "platform/EnvironmentSettings.h"
#include "settings/ScrambledStrings.h"
#include "tests/support/Sandbox.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/TestServer.h"

namespace {

using vqtest::JsonObject;

namespace env = platform::env;
namespace fs = std::filesystem;

// Waits only for the file to exist; its content may still be incomplete when this returns true.
bool WaitForFile(const std::string& path, std::chrono::seconds limit) {
  return vqtest::WaitUntil([&] { return fs::exists(path); }, limit);
}

class VqtoolInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    // The standard command "true" takes the place of the URL opener: it exits with success and
    // opens nothing.
    sandbox_.Set(env::kUrlOpener, "true");
    sandbox_.Set(env::kNetworkAlive, "1");

    ASSERT_EQ(authenticode_test::RunProgram(
                  {VQ_MAKE_TEST_PACKAGE, "--out-dir", Path("package"), "--name", "Quorbel_Setup",
                   "--product", "Quorbel", "--exe", exe_, "--size-mib", "1", "--source-switch",
                   VQ_INSTALLER_SOURCE_SWITCH},
                  Path("package.out")),
              0)
        << authenticode_test::ReadText(Path("package.out"));
    // The package was signed under a root made for this run, so the child process needs that root
    // as its anchor to accept the signature.
    sandbox_.Set(env::kSigningAnchors, Path("package/anchors.pem"));

    // The servers are checked before their addresses go into the settings and the configuration
    // file below.
    ASSERT_TRUE(packages_.Started()) << packages_.Error();
    ASSERT_TRUE(collector_.Started()) << collector_.Error();
    ASSERT_TRUE(service_.Started()) << service_.Error();
    sandbox_.Set(env::kCaBundle, service_.CaFile());
    sandbox_.Set(env::kConfigHost, service_.HostPort());
    sandbox_.Set(env::kConfigHostCn, service_.HostPort());
    // All reporting addresses lead to the one collector, so a single request list shows whether
    // anything was sent.
    for (const char* name :
         {env::kAlertUrl, env::kAnalyticsUrl, env::kAnalyticsTestUrl, env::kLogUploadUrl})
      sandbox_.Set(name, collector_.BaseUrl());
    sandbox_.Set(env::kGa4Url, collector_.BaseUrl() + "/g/collect");

    // The URL names an .exe although the packages made here are .sh files; Install maps the
    // requested name to the file to serve.
    packageUrl_ = packages_.BaseUrl() + "/pkg/Quorbel_Setup.exe";
    std::ofstream(Path("configure.xml"))
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<VerticalLayout><VerticalLayout name=\"Product_config\">"
        << "<Label name=\"Downloader_id\" text=\"127\" /><Label name=\"Site_id\" text=\"61\" />"
        << "<Label name=\"Language_id\" text=\"1033\" /><Label name=\"Software_name\" text=\"Quorbel\" />"
        << "<Label name=\"Software_version\" text=\"1.0.0.0\" />"
        << "<Label name=\"Download_url\" text=\"" << packageUrl_ << "\" />"
        << "<Label name=\"Extra_download_url\" text=\"" << packageUrl_ << "\" />"
        << "<Label name=\"NeedStart_flag\" text=\"1\" /><Label name=\"admin_flag\" text=\"1\" />"
        << "</VerticalLayout></VerticalLayout>\n";
  }

  // Serves the package file and has the service describe it; returns vqtool's exit code.
  int Install(const std::string& packageFile, const std::string& installDir) {
    const std::string file = Path("package/" + packageFile);
    // The digest and the size below are taken from the file that is really served, the tampered
    // one included. They therefore match the download, and the rejection of that package has to
    // come from its signature.
    const std::string md5 = Md5Of(file);
    // The element holding the program name gets its tag at run time from the same helper the
    // product's code offers, so the answer is put together around it instead of being one fixed
    // text.
    const std::string key = GetProcessNameKey();
    const std::string answer =
        "<Downloader><Downloader_id>127</Downloader_id><Software_name>Quorbel</Software_name>"
        "<Software_version>1.0.0.1</Software_version><" +
        key + ">" + exe_ + "</" + key +
        ">"
        "<Download_url>" +
        packageUrl_ + "</Download_url><Extra_download_url>" + packageUrl_ +
        "</Extra_download_url><Md5>" + md5 + "</Md5><Filesize>" +
        std::to_string(fs::file_size(file)) + "</Filesize></Downloader>";
    // These are EXPECTs because the fatal ASSERT macros contain a plain return and cannot be used
    // in a method that returns int.
    EXPECT_TRUE(packages_.Control(JsonObject{{"files", JsonObject{{"Quorbel_Setup.exe", file}}}}));
    EXPECT_TRUE(service_.Control(JsonObject{{"answer", answer}}));
    // Blocks until the child ends. Output() reads out.txt, so it has a meaning only after this
    // call.
    return authenticode_test::RunProgram(
        {VQTOOL_PATH, "install", "--config", Path("configure.xml"), "--install-dir", installDir},
        Path("out.txt"), Path("err.txt"));
  }

  std::string Md5Of(const std::string& file) {
    authenticode_test::RunProgram({VQTOOL_PATH, "md5", file}, Path("md5.txt"));
    std::string digest = authenticode_test::ReadText(Path("md5.txt"));
    while (!digest.empty() && (digest.back() == '\n' || digest.back() == '\r')) digest.pop_back();
    // The line end printed by the tool is gone by now; left in, it would become part of the Md5
    // element's text.
    return digest;
  }

  std::string Path(const std::string& name) const { return sandbox_.Path(name); }
  std::string Output() const { return authenticode_test::ReadText(Path("out.txt")); }

  // Declared first because Path() and the settings depend on it; as members are destroyed in
  // reverse order, the sandbox also outlives the servers.
  vqtest::Sandbox sandbox_{{.exeName = "Quorbel_Setup"}};
  vqtest::TestServer packages_{{.handler = vqtest::ServicesPath("range_handler.py")}};
  vqtest::TestServer collector_{{.handler = vqtest::ServicesPath("collector.py")}};
  vqtest::TestServer service_{{.handler = vqtest::ServicesPath("config_service_handler.py")}};
  std::string packageUrl_;
  // The product's program name, one per test process: the pre-install check refuses to install
  // while a program of that name runs, and ctest may run another case's product at the same time.
  const std::string exe_ = "quorbel" + std::to_string(getpid());
};

TEST_F(VqtoolInstall, InstallsASignedPackageAndStartsTheProduct) {
  const std::string dir = Path("program/Quorbel");
  // Fatal, because the checks that follow would only repeat the failure if the installation did
  // not finish. Both output streams are shown to explain it.
  ASSERT_EQ(Install("Quorbel_Setup.sh", dir), 0)
      << Output() << authenticode_test::ReadText(Path("err.txt"));
  const std::string out = Output();
  for (const char* line : {"configuration: Quorbel 1.0.0.1", "download 100%", "verifying package\n",
                           "installer started\n", "install finished\n", "start: launched "})
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
  EXPECT_TRUE(fs::exists(dir + "/bin/" + exe_));
  EXPECT_NE(authenticode_test::ReadText(dir + "/installer.ini").find("Source=Quorbel_Setup"),
            std::string::npos);
  // The start request launched the installed program (detached): its launch log appears.
  EXPECT_TRUE(WaitForFile(dir + "/launch.log", std::chrono::seconds(30)));
}

TEST_F(VqtoolInstall, RejectsAndDiscardsATamperedPackage) {
  const std::string dir = Path("program/Tampered/Quorbel");
  // Exactly 1 is expected, not just any failure, so a crash or another exit code does not pass for
  // a rejection.
  EXPECT_EQ(Install("Quorbel_Setup-tampered.sh", dir), 1);
  const std::string out = Output();
  for (const char* line : {"verifying package\n", "package rejected", "message box: MSG_MD5_FAIL\n",
                           "discarding the downloaded package\n"})
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
  // The rejection has to come before the installer runs. The missing line shows that it was not
  // announced, and the missing program below that nothing was installed.
  EXPECT_EQ(out.find("installer started"), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(dir + "/bin/" + exe_));
  EXPECT_FALSE(fs::exists(Path("temp/Quorbel_Setup/Quorbel_Setup_1.0.0.1.exe")));
}

TEST_F(VqtoolInstall, InstallsThroughTheProxyWithoutReports) {
  vqtest::TestServer proxy{{.plain = true}};
  ASSERT_TRUE(proxy.Started()) << proxy.Error();
  // Set after SetUp has started the servers and before Install starts the child, which is the
  // process meant to pick it up.
  sandbox_.Set("https_proxy", proxy.BaseUrl());
  sandbox_.Set(env::kDoNotTrack, "1");
  const std::string dir = Path("program/Quorbel");
  ASSERT_EQ(Install("Quorbel_Setup.sh", dir), 0)
      << Output() << authenticode_test::ReadText(Path("err.txt"));
  EXPECT_TRUE(fs::exists(dir + "/bin/" + exe_));
  // The query and the download were tunnelled; no report was sent, and galog.json not written.
  size_t toService = 0, toPackages = 0;
  // For a CONNECT request the path is the target as host:port, which is why it can be compared
  // with HostPort(). Other targets would be counted in neither sum.
  for (const auto& r : proxy.Requests()) {
    EXPECT_EQ(r.method, "CONNECT");
    toService += r.path == service_.HostPort() ? 1 : 0;
    toPackages += r.path == packages_.HostPort() ? 1 : 0;
  }
  // Lower bounds, since a client may open more than one connection to the same host, for example
  // for separate ranges.
  EXPECT_GE(toService, 1u);
  EXPECT_GE(toPackages, 1u);
  // The collector is checked directly as well, because a report sent around the proxy would not
  // appear in the proxy's list.
  EXPECT_TRUE(collector_.Requests().empty());
  EXPECT_FALSE(fs::exists(Path("temp/Quorbel_Setup/galog.json")));
  // The run's log says why.
  const std::string out = Output();
  const size_t at = out.find("log: ");
  ASSERT_NE(at, std::string::npos) << out;
  // The marker "log: " is 5 characters long, so the path starts at at + 5 and runs to the end of
  // that line. Without a line end, find gives npos and the rest of the output is taken.
  std::string logFile = out.substr(at + 5);
  logFile = logFile.substr(0, logFile.find('\n'));
  const std::string log = authenticode_test::ReadText(logFile);
  EXPECT_NE(log.find(" DO_NOT_TRACK is set; no reports are sent"), std::string::npos) << log;
}

}  // namespace
