// The built vq-installer as a real process on a real display (the binary runs under Xvfb),
// against the loopback stand-ins of the install flow: an unattended install from start to end,
// the single-instance rule between two processes, and a start without a display.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/install/FlowExpectations.h"
#include "tests/install/FlowPackages.h"
#include "tests/install/FlowProduct.h"
#include "tests/install/FlowServices.h"
#include "tests/install/InstalledProduct.h"
#include "platform/Process.h"
#include "platform/SingleInstance.h"
#include "tests/support/Files.h"
#include "tests/ui/UiTestSkin.h"

namespace {

namespace fs = std::filesystem;
using namespace install_test;
using namespace std::chrono_literals;
using vqtest::JsonArray;
using vqtest::JsonObject;

// The display this binary was started on (Xvfb); the test sandbox clears the variable, so it is
// kept from before the sandbox exists and given to the installers.
const std::string kDisplay = std::getenv("DISPLAY") != nullptr ? std::getenv("DISPLAY") : "";

class InstallerProcessTest : public ::testing::Test {
 public:
  FlowServices& services = Services();
  std::vector<int> started;

  void SetUp() override {
    ASSERT_TRUE(services.error.empty()) << services.error;
    ASSERT_FALSE(kDisplay.empty()) << "run under Xvfb (ctest does)";
    setenv("DISPLAY", kDisplay.c_str(), 1);
    ASSERT_TRUE(services.packages.Control(
        JsonObject{{"files", JsonObject{{kServedName, services.signedPkg.path}}},
                   {"faults", JsonArray{}},
                   {"head_status", 200},
                   {"rate", 0},
                   {"release", false}}));
    ASSERT_TRUE(services.config.Control(
        JsonObject{{"status", 200},
                   {"hold", false},
                   {"answer", ServiceAnswer(PackageUrl(), services.signedPkg.md5)}}));
    fs::remove_all(services.env.Path("program"));
    fs::remove_all(services.env.Path("temp/FlowProduct_setup"));
    fs::remove(services.env.Path("bin/vq_downloader.cfg"));
    fs::remove(Relaunched());
  }

  void TearDown() override {
    for (int pid : started) {
      if (platform::ProcessAlive(pid)) platform::TerminateProcess(pid);
      platform::WaitProcess(pid, 10000);
    }
    fs::remove(services.env.Path("bin/vq_downloader.cfg"));
  }

  std::string PackageUrl() const { return services.packages.BaseUrl() + "/pkg/" + kServedName; }
  std::string Relaunched() const { return services.env.Path("relaunched.txt"); }

  // A skin whose embedded configuration is the flow product's, with a downloader id.
  std::string Skin(const std::string& downloaderId) {
    LayoutTextTable labels = EmbeddedLabels(PackageUrl(), services.signedPkg.md5);
    labels.Set("Downloader_id", downloaderId);
    labels.Set("Gif_duration", "0");
    const std::string path = services.env.Path("skin-" + downloaderId + ".zip");
    const std::vector<uint8_t> bytes = ui_test::ProductSkinWith(
        {{"configure/configure.xml",
          ui_test::ConfigurationXml(ui_test::WithProductConfiguration(labels))}},
        path + ".tmp");
    vqtest::WriteFile(path, std::string(bytes.begin(), bytes.end()));
    return path;
  }

  // Starts the installer with the skin; standard output and error go to `output`.
  int Start(const std::string& skin, const std::string& output) {
    setenv("VQ_SKIN_ARCHIVE", skin.c_str(), 1);
    const int pid = platform::SpawnProcess(
        {"/bin/sh", "-c", "exec \"$0\" > \"$1\" 2>&1", VQ_INSTALLER_PATH, output});
    unsetenv("VQ_SKIN_ARCHIVE");
    if (pid > 0) started.push_back(pid);
    return pid;
  }

  static std::optional<int> ExitCode(int pid, std::chrono::milliseconds limit) {
    int code = -1;
    if (platform::WaitProcess(pid, static_cast<int>(limit.count()), &code) !=
        platform::WaitResult::kExited)
      return std::nullopt;
    return code;
  }

  // The lines of the installers' log files that contain the text.
  std::string InstallerLogs() const {
    std::string all;
    const fs::path folder = services.env.Path("temp/FlowProduct_setup");
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
      if (e.path().extension() == ".log") all += vqtest::ReadFile(e.path().string());
    return all;
  }
};

TEST_F(InstallerProcessTest, InstallsUnattendedFromStartToEnd) {
  vqtest::WriteFile(services.env.Path("bin/vq_downloader.cfg"), "[Settings]\nAutoRun=1\n");
  // The unattended run starts the installer again after a success; this stands in for it.
  vqtest::WriteFile(services.env.ExePath(), "#!/bin/sh\necho started >> '" + Relaunched() + "'\n");
  fs::permissions(services.env.ExePath(), fs::perms::owner_all);

  const int pid = Start(Skin(kDownloaderId), services.env.Path("installer-out.txt"));
  ASSERT_GT(pid, 0);
  const std::optional<int> code = ExitCode(pid, 180s);
  ASSERT_TRUE(code.has_value()) << "the installer did not end";
  EXPECT_EQ(*code, 0) << vqtest::ReadFile(services.env.Path("installer-out.txt"));
  const std::string installDir = services.env.Path("program") + "/" + kProduct;
  EXPECT_TRUE(fs::exists(installDir + "/bin/" + kExe));
  EXPECT_EQ(ReadInstallerIni(installDir)["AppVersion"], kVersion);
  EXPECT_TRUE(WaitUntil([&] { return fs::exists(Relaunched()); }, 20s));
  const std::string logs = InstallerLogs();
  EXPECT_NE(logs.find(" Wait exit 3"), std::string::npos) << "the shutdown ran to its end";
}

TEST_F(InstallerProcessTest, ASecondStartRaisesTheFirstAndEnds) {
  const std::string skin = Skin(kDownloaderId);
  const int first = Start(skin, services.env.Path("first-out.txt"));
  ASSERT_GT(first, 0);
  const std::string channel =
      platform::SingleInstanceSocketPath("VQ_UI_Frame_" + std::string(kDownloaderId));
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(channel); }, 30s))
      << vqtest::ReadFile(services.env.Path("first-out.txt"));

  const int second = Start(skin, services.env.Path("second-out.txt"));
  ASSERT_GT(second, 0);
  EXPECT_EQ(ExitCode(second, 30s), 0);
  EXPECT_TRUE(platform::ProcessAlive(first));
  EXPECT_TRUE(WaitUntil(
      [&] { return InstallerLogs().find(" Brought to the front") != std::string::npos; }, 20s));

  // Another product's installer (another downloader id) runs beside it.
  const int other = Start(Skin("128"), services.env.Path("other-out.txt"));
  ASSERT_GT(other, 0);
  EXPECT_TRUE(WaitUntil(
      [&] { return fs::exists(platform::SingleInstanceSocketPath("VQ_UI_Frame_128")); }, 30s));
  EXPECT_TRUE(platform::ProcessAlive(other));
  EXPECT_TRUE(platform::ProcessAlive(first));
}

TEST_F(InstallerProcessTest, APackedInstallerShowsItsNewSkin) {
  // Another product's installer made from the built one without compiling.
  const std::string packed = services.env.Path("Other_Setup");
  const std::string packOut = services.env.Path("pack-out.txt");
  ASSERT_EQ(RunProgram({"/bin/sh", "-c", "exec \"$0\" pack \"$1\" \"$2\" \"$3\" > \"$4\" 2>&1",
                        VQTOOL_PATH, Skin("129"), VQ_INSTALLER_PATH, packed, packOut}),
            0)
      << vqtest::ReadFile(packOut);
  // It reads its skin from its own file: no stand-in path for the executable this time.
  const std::string exePath =
      std::getenv("VQ_EXE_PATH") != nullptr ? std::getenv("VQ_EXE_PATH") : "";
  unsetenv("VQ_EXE_PATH");
  const int pid = platform::SpawnProcess(
      {"/bin/sh", "-c", "exec \"$0\" > \"$1\" 2>&1", packed, services.env.Path("packed-out.txt")});
  if (!exePath.empty()) setenv("VQ_EXE_PATH", exePath.c_str(), 1);
  ASSERT_GT(pid, 0);
  started.push_back(pid);
  // Its window runs under the class the new skin's configuration names, and its log says so.
  EXPECT_TRUE(WaitUntil(
      [&] { return fs::exists(platform::SingleInstanceSocketPath("VQ_UI_Frame_129")); }, 30s))
      << vqtest::ReadFile(services.env.Path("packed-out.txt"));
  EXPECT_TRUE(WaitUntil(
      [&] { return InstallerLogs().find("[Downloader Id]: 129 ") != std::string::npos; }, 20s));
}

// VQ_STARTUP_TIMES asks for the end of every start-up step, printed once at the first frame on
// standard error, in the entry's order; the log file does not get the line.
TEST_F(InstallerProcessTest, StartupTimesListEveryStepInOrderAtTheFirstFrame) {
  const std::string out = services.env.Path("times-out.txt");
  setenv("VQ_STARTUP_TIMES", "1", 1);
  const int pid = Start(Skin(kDownloaderId), out);
  unsetenv("VQ_STARTUP_TIMES");
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(WaitUntil(
      [&] { return vqtest::ReadFile(out).find("startup-times:") != std::string::npos; }, 30s))
      << vqtest::ReadFile(out);
  const std::string text = vqtest::ReadFile(out);
  const std::string line = text.substr(text.find("startup-times:"));
  size_t at = 0;
  for (const char* step : {" main ", " display ", " settings ", " curl ", " lock ", " identity ",
                           " firewall ", " layout ", " host ", " init ", " log-file ", " query ",
                           " events ", " language ", " created ", " shown ", " frame "}) {
    const size_t found = line.find(step, at);
    ASSERT_NE(found, std::string::npos) << step << " missing or out of order in: " << line;
    at = found + 1;
  }
  ASSERT_TRUE(WaitUntil(
      [&] { return InstallerLogs().find("First frame shown") != std::string::npos; }, 20s));
  EXPECT_EQ(InstallerLogs().find("startup-times"), std::string::npos);
}

TEST_F(InstallerProcessTest, WithoutADisplayItSaysSoAndEnds) {
  unsetenv("DISPLAY");
  const int pid = Start(Skin(kDownloaderId), services.env.Path("nodisplay-out.txt"));
  setenv("DISPLAY", kDisplay.c_str(), 1);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(ExitCode(pid, 30s), 1);
  EXPECT_NE(
      vqtest::ReadFile(services.env.Path("nodisplay-out.txt")).find("cannot open the display"),
      std::string::npos);
}

}  // namespace
