// The product start window on the product skin, in the offscreen host: the version shortening,
// the animation's pictures across windows, a product that starts (the window stays the
// configured time, then closes), a product that cannot start (DL019, the shortcut hint once,
// then the window closes), and a close by the user cutting the wait short.
#include "ui/StartWindow.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "BoxTestSupport.h"
#include "kit/Host.h"
#include "kit/MessageLoop.h"
#include "kit/SystemMessage.h"
#include "tests/support/ScopedOverride.h"
#include "tests/support/TelemetrySandbox.h"
#include "tests/support/WaitUntil.h"
#include "ui/LanguageFile.h"
#include "ui/UiLanguage.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using ui_test::ProductSkin;
using vqtest::TheSandbox;
using Action = std::function<void(ui_test::Scripted<CAlientWnd>&)>;

// A start window that records the picture of foreImage after every timer message.
class Start : public ui_test::Scripted<CAlientWnd> {
 public:
  using Scripted::Scripted;
  int64_t HandleMessage(uint32_t msg, uintptr_t wparam, intptr_t lparam) override {
    const int64_t r = Scripted::HandleMessage(msg, wparam, lparam);
    if (msg == kit::WM_TIMER) pictures.push_back(FindControl("foreImage")->GetBkImage());
    return r;
  }
  std::vector<std::string>* picturesOut = nullptr;
  std::vector<std::string> pictures;
  ~Start() override {
    if (picturesOut != nullptr) *picturesOut = pictures;
  }
};

// What the system message box was asked to show; the observer goes at the end.
class SystemMessages {
 public:
  SystemMessages() {
    kit::SetSystemMessageObserver([this](const std::string& text) {
      std::lock_guard<std::mutex> lock(mutex_);
      texts_.push_back(text);
    });
  }
  ~SystemMessages() { kit::SetSystemMessageObserver(nullptr); }
  std::vector<std::string> Texts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return texts_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> texts_;
};

std::string Picture(int frame) {
  char name[32];
  std::snprintf(name, sizeof name, "skin/gif/bg%02d.png", frame % CAlientWnd::kFrameCount);
  return name;
}

class StartWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TheSandbox();
    ASSERT_TRUE(kit::UseHost(kit::HostKind::Offscreen));
    ASSERT_TRUE(ProductSkin());
  }

  // A product that records that it ran.
  static std::string MakeProduct(const std::string& name, const std::string& marker) {
    const std::string dir = TheSandbox().Path("products/" + name);
    fs::create_directories(dir);
    const std::string program = dir + "/Quorbel.exe";
    std::FILE* f = std::fopen(program.c_str(), "w");
    if (f == nullptr) return program;
    std::fprintf(f, "#!/bin/sh\necho started > '%s.part'\nmv '%s.part' '%s'\n", marker.c_str(),
                 marker.c_str(), marker.c_str());
    std::fclose(f);
    fs::permissions(program, fs::perms::owner_all);
    return program;
  }

  struct Outcome {
    int result = -1;
    std::chrono::milliseconds shown{0};
    std::vector<std::string> pictures;
    bool deleted = false;
  };

  // Shows a start window and waits until it has deleted itself.
  static Outcome Run(const std::string& command, int duration, int language,
                     Action action = nullptr) {
    Outcome out;
    auto* w = new Start(std::move(action), &out.deleted, 1, command, "5.4.3.2100", "Quorbel",
                        duration, language);
    w->picturesOut = &out.pictures;
    const auto begin = Clock::now();
    out.result = w->Show();
    out.shown = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin);
    EXPECT_TRUE(kit::PumpUntil([&out] { return out.deleted; }, 20000)) << "window never deleted";
    return out;
  }
};

TEST(StartWindowVersion, CutBeforeTheThirdDot) {
  const struct {
    const char* version;
    const char* shortened;
  } cases[] = {
      {"1.2.3.4", "1.2.3"}, {"10.20.30.40.50", "10.20.30"},
      {"1.2.3", "1.2.3"},   {"1.2", "1.2"},
      {"7", "7"},           {"", ""},
      {"1.2.3.", "1.2.3"},  {"...", ".."},
  };
  for (const auto& c : cases) EXPECT_EQ(ShortProductVersion(c.version), c.shortened) << c.version;
  CAlientWnd w(1, "\"/x\"", "2.5.1.77", "Quorbel", 3, 0);
  EXPECT_EQ(w.GetVersion(), "2.5.1");
  EXPECT_EQ(w.GetTitle(), "Quorbel");
}

TEST_F(StartWindowTest, AStartedProductKeepsTheWindowForItsDurationAnimatingAcrossWindows) {
  vqtest::ScopedOverride<StartWindowOptions> options{
      GetStartWindowOptions, SetStartWindowOptions,
      StartWindowOptions{.durationUnit = std::chrono::milliseconds(100)}};
  const std::string marker = TheSandbox().Path("started-1");
  const std::string product = MakeProduct("one", marker);

  // 12 units of 100 ms: room for more than one round of the 21 pictures at 50 ms each (how many
  // ticks a loaded machine delivers is not asserted; the order of those it did deliver is).
  const int first = CAlientWnd::GetFrameCounter();
  const Outcome one = Run("\"" + product + "\"", 12, ui::UILANG_ENGLISH);
  EXPECT_EQ(one.result, 0) << "closed by the launch thread";
  EXPECT_TRUE(vqtest::WaitUntil([&] { return fs::exists(marker); })) << "the product never ran";
  EXPECT_GE(one.shown, std::chrono::milliseconds(1200));
  const int afterOne = CAlientWnd::GetFrameCounter();
  ASSERT_EQ(static_cast<int>(one.pictures.size()), afterOne - first);
  ASSERT_GE(one.pictures.size(), 2u) << "the animation ran";
  // At most one picture per 50 ms.
  EXPECT_LE(one.pictures.size(), static_cast<size_t>(one.shown.count() / 50 + 2));
  for (size_t i = 0; i < one.pictures.size(); ++i)
    ASSERT_EQ(one.pictures[i], Picture(first + static_cast<int>(i))) << "picture " << i;

  // A second window goes on where the first one stopped: its pictures, as many as the machine
  // delivered ticks for (a loaded machine may deliver none in a short window), continue the count.
  const std::string marker2 = TheSandbox().Path("started-2");
  const Outcome two = Run("\"" + MakeProduct("two", marker2) + "\"", 12, ui::UILANG_ENGLISH);
  EXPECT_EQ(two.result, 0);
  EXPECT_GE(two.shown, std::chrono::milliseconds(1200));
  EXPECT_EQ(CAlientWnd::GetFrameCounter(), afterOne + static_cast<int>(two.pictures.size()));
  for (size_t i = 0; i < two.pictures.size(); ++i)
    ASSERT_EQ(two.pictures[i], Picture(afterOne + static_cast<int>(i))) << "picture " << i;
  EXPECT_TRUE(vqtest::WaitUntil([&] { return fs::exists(marker2); }));
}

TEST_F(StartWindowTest, AProductThatCannotStartIsReportedAndExplainedOnceThenTheWindowCloses) {
  vqtest::ScopedOverride<StartWindowOptions> options{
      GetStartWindowOptions, SetStartWindowOptions,
      StartWindowOptions{.durationUnit = std::chrono::milliseconds(100)}};
  SystemMessages shown;
  const int mark = TheSandbox().Mark();
  const std::string missing = TheSandbox().Path("products/gone/Quorbel.exe");
  const Outcome out = Run("\"" + missing + "\"", 600, ui::UILANG_CHINESE);
  // Closed by the launch thread after the hint, not after the (long) duration.
  EXPECT_EQ(out.result, 0);
  EXPECT_LT(out.shown, std::chrono::seconds(30));
  const std::string hint = ui::LoadLanguageString(ProductSkin(), ui::kMessagePageSection,
                                                  "ClickShortcutToLaunchText", ui::UILANG_CHINESE);
  ASSERT_FALSE(hint.empty());
  EXPECT_NE(hint, ui::LoadLanguageString(ProductSkin(), ui::kMessagePageSection,
                                         "ClickShortcutToLaunchText", ui::UILANG_ENGLISH));
  EXPECT_EQ(shown.Texts(), std::vector<std::string>{hint});
  EXPECT_TRUE(TheSandbox().WaitForEvent("Other", "FlowError", "DL019"));
  int reports = 0;
  for (const auto& r : TheSandbox().collector.Requests())
    if (r.seq > mark && r.path == "/g/collect" &&
        r.query.find("ep.vq_action=FlowError&ep.vq_label=DL019&") != std::string::npos)
      ++reports;
  EXPECT_EQ(reports, 1);
}

TEST_F(StartWindowTest, ClosingTheWindowCutsTheWaitShort) {
  // 600 units of 100 ms would outlast the test's limits unless the close ends the wait (the
  // object is deleted only once the launch thread has ended).
  vqtest::ScopedOverride<StartWindowOptions> options{
      GetStartWindowOptions, SetStartWindowOptions,
      StartWindowOptions{.durationUnit = std::chrono::milliseconds(100)}};
  const std::string marker = TheSandbox().Path("started-close");
  const std::string product = MakeProduct("close", marker);
  const Outcome out = Run("\"" + product + "\"", 600, ui::UILANG_ENGLISH,
                          [](ui_test::Scripted<CAlientWnd>& w) { w.HostCloseRequest(); });
  EXPECT_EQ(out.result, 0);
  EXPECT_TRUE(out.deleted);
  EXPECT_LT(out.shown, std::chrono::seconds(30));
  EXPECT_TRUE(vqtest::WaitUntil([&] { return fs::exists(marker); }));
}

}  // namespace
