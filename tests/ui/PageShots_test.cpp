// Pictures of shown pages (VQ_SCREENSHOT_DIR) on the product skin in the offscreen host: a message
// box saves its picture and the screen rectangles of the buttons a person can press, numbered in
// the order shown; without the setting nothing is written.
#include "ui/PageShots.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "BoxTestSupport.h"
#include "kit/Host.h"
#include "kit/MessageLoop.h"
#include "platform/EnvironmentSettings.h"
#include "tests/support/Files.h"
#include "tests/support/TelemetrySandbox.h"
#include "ui/MessageBoxWnd.h"
#include "ui/UiLanguage.h"

namespace {

namespace fs = std::filesystem;
using Box = ui_test::Scripted<MessageBoxWnd>;

class PageShotsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kit::UseHost(kit::HostKind::Offscreen));
    ASSERT_TRUE(ui_test::ProductSkin());
    const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    folder_ = vqtest::TheSandbox().sandbox.Path("shots-" + test);
    fs::remove_all(folder_);
  }
  void TearDown() override { ::unsetenv(platform::env::kScreenshotDir); }

  // Shows a box; `action` runs inside its modal loop, after the box's first messages.
  static void Run(EnumMsgType type, std::function<void(Box&)> action) {
    bool deleted = false;
    auto* box = new Box(std::move(action), &deleted, type, ui::UILANG_ENGLISH);
    box->Show(nullptr);
    EXPECT_TRUE(kit::PumpUntil([&deleted] { return deleted; }, 10000));
  }

  static Json::Value ReadJson(const std::string& path) {
    Json::Value root;
    Json::CharReaderBuilder reader;
    std::string errors;
    std::istringstream in(vqtest::ReadFile(path));
    EXPECT_TRUE(Json::parseFromStream(reader, in, &root, &errors)) << errors;
    return root;
  }

  std::string folder_;
};

TEST_F(PageShotsTest, ABoxSavesItsPictureAndThePressableButtons) {
  ::setenv(platform::env::kScreenshotDir, folder_.c_str(), 1);
  kit::Rect window{}, yes{};
  // A box with one button (MSG_URL_FAIL), then a question with two (MSG_CANCEL).
  Run(MSG_URL_FAIL, [&](Box& b) {
    window = b.GetWindowRect();
    yes = b.FindControl("btn_yes")->GetPos();
    b.ClickControl("btn_yes");
  });
  Run(MSG_CANCEL, [](Box& b) { b.ClickControl("btn_no"); });

  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder_)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  // Numbered in the order shown, each JSON beside its picture.
  EXPECT_EQ(names, (std::vector<std::string>{"01-message.json", "01-message.png", "02-message.json",
                                             "02-message.png"}));

  const Json::Value first = ReadJson(folder_ + "/01-message.json");
  EXPECT_EQ(first["page"].asString(), "message");
  ASSERT_EQ(first["window"].size(), 4u);
  EXPECT_EQ(first["window"][0].asInt(), window.left);
  EXPECT_EQ(first["window"][3].asInt(), window.bottom);
  // The button's rectangle on the screen: the window's corner plus its place in the window.
  const Json::Value& button = first["controls"]["btn_yes"];
  ASSERT_EQ(button.size(), 4u);
  EXPECT_EQ(button[0].asInt(), window.left + yes.left);
  EXPECT_EQ(button[1].asInt(), window.top + yes.top);
  EXPECT_EQ(button[2].asInt(), window.left + yes.right);
  EXPECT_EQ(button[3].asInt(), window.top + yes.bottom);
  // The hidden second button is not offered.
  EXPECT_FALSE(first["controls"].isMember("btn_no"));
  EXPECT_TRUE(ReadJson(folder_ + "/02-message.json")["controls"].isMember("btn_no"));

  const std::string png = vqtest::ReadFile(folder_ + "/01-message.png");
  ASSERT_GT(png.size(), 24u);
  EXPECT_EQ(png.substr(1, 3), "PNG");
}

TEST_F(PageShotsTest, WithoutTheSettingNothingIsWritten) {
  ::unsetenv(platform::env::kScreenshotDir);
  EXPECT_FALSE(ui::PageShotsWanted());
  Run(MSG_URL_FAIL, [](Box& b) { b.ClickControl("btn_yes"); });
  EXPECT_FALSE(fs::exists(folder_));
}

}  // namespace
