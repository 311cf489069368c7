// The installer's main window in the offscreen host, driven by its controls, against the
// loopback stand-ins of the install flow (tests/install): the configuration service, the package
// host, the alert service and the telemetry collector. The product is really installed into the
// sandbox. Telemetry is checked where it arrives, at the collector.
#include "ui/InstallUIMainWnd.h"

#include <cairo.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "config/DownloadInfoQuery.h"
#include "download/DownloadTypes.h"
#include "download/EngineLimits.h"
#include "tests/install/FlowExpectations.h"
#include "tests/install/FlowLimits.h"
#include "tests/install/FlowPackages.h"
#include "tests/install/FlowProduct.h"
#include "tests/install/FlowServices.h"
#include "install/InstallFlowOptions.h"
#include "install/RequestCounter.h"
#include "kit/Button.h"
#include "kit/Combo.h"
#include "kit/Containers.h"
#include "kit/FolderPicker.h"
#include "kit/MessageLoop.h"
#include "kit/Progress.h"
#include "kit/Resources.h"
#include "logging/Logging.h"
#include "platform/EnvironmentSettings.h"
#include "platform/Registry.h"
#include "settings/ScrambledStrings.h"
#include "tests/support/ScopedOverride.h"
#include "tests/support/TelemetrySandbox.h"
#include "telemetry/SingleUserLog.h"
#include "ui/LanguageFile.h"
#include "ui/MainWindowManifest.h"
#include "ui/MessageBoxWnd.h"
#include "ui/SlideAnimator.h"
#include "ui/StartWindow.h"
#include "ui/UiLanguage.h"
#include "tests/ui/UiTestSkin.h"

namespace {

namespace fs = std::filesystem;

// A pixel of a rendering as 0xAARRGGBB.
uint32_t PixelAt(cairo_surface_t* s, int x, int y) {
  cairo_surface_flush(s);
  return *reinterpret_cast<const uint32_t*>(
      cairo_image_surface_get_data(s) + static_cast<size_t>(y) * cairo_image_surface_get_stride(s) +
      static_cast<size_t>(x) * 4);
}
using namespace install_test;
using namespace std::chrono_literals;
using vqtest::JsonArray;
using vqtest::JsonObject;

ui::MainWindowTiming FastTiming() {
  ui::MainWindowTiming t;
  t.slideMs = 200;
  t.creepVerifyMs = 20;
  t.creepInstallMs = 20;
  t.autoInstallMs = 50;
  t.autoStartMs = 50;
  t.slideStepMs = 1;
  t.noDataMs = 200;
  return t;
}

// Answers every message box that opens while it exists by clicking one of its buttons, the way a
// person would; counts the boxes it answered. The boxes are modal: the check runs on the main
// loop they run.
class BoxAnswerer {
 public:
  // afterClick: runs right after each answering click (before the box's close is handled).
  explicit BoxAnswerer(std::string button, std::function<void()> afterClick = {})
      : button_(std::move(button)), afterClick_(std::move(afterClick)) {
    source_ = g_timeout_add(5, &BoxAnswerer::Check, this);
  }
  ~BoxAnswerer() { g_source_remove(source_); }
  BoxAnswerer(const BoxAnswerer&) = delete;
  BoxAnswerer& operator=(const BoxAnswerer&) = delete;
  int Answered() const { return answered_; }

 private:
  static gboolean Check(gpointer data) {
    auto* self = static_cast<BoxAnswerer*>(data);
    kit::WindowImplBase* box = kit::FindWindowOfClass("MESSAGEBOX_UI_Frame");
    // One click per box: a clicked box stays until its close is handled.
    if (box != nullptr && box->GetHWND() != self->lastBox_ && box->IsWindowVisible() &&
        box->ClickControl(self->button_)) {
      self->lastBox_ = box->GetHWND();
      ++self->answered_;
      if (self->afterClick_) self->afterClick_();
    }
    return G_SOURCE_CONTINUE;
  }
  std::string button_;
  std::function<void()> afterClick_;
  guint source_ = 0;
  int answered_ = 0;
  kit::WindowHandle lastBox_ = 0;
};

class MainWindowTest : public ::testing::Test {
 public:
  FlowServices& services = Services();
  vqtest::ScopedOverride<EngineLimits> engineLimits{GetEngineLimits, SetEngineLimits,
                                                    FastEngineLimits()};
  vqtest::ScopedOverride<InstallFlowOptions> flowOptions{GetInstallFlowOptions,
                                                         SetInstallFlowOptions, FastFlowOptions()};
  vqtest::ScopedOverride<DownloadInfoQueryLimits> queryLimits{
      GetDownloadInfoQueryLimits,
      SetDownloadInfoQueryLimits,
      {.timeoutSec = 10, .connectTimeoutSec = 3}};
  vqtest::ScopedUserLog userLog{services.env.UserLogOptions()};
  std::unique_ptr<ui::InstallUIMainWnd> w;

  void SetUp() override {
    ASSERT_TRUE(services.error.empty()) << services.error;
    setenv("VQ_NETWORK_ALIVE", "1", 1);
    Serve(services.signedPkg.path);
    ASSERT_TRUE(services.config.Control(
        JsonObject{{"status", 200},
                   {"hold", false},
                   {"prefix", ""},
                   {"suffix", ""},
                   {"answer", ServiceAnswer(PackageUrl(), services.signedPkg.md5)}}));
    fs::remove_all(services.env.Path("program"));
    fs::remove_all(services.env.Path("temp/FlowProduct_setup"));
    fs::remove(services.env.Path("bin/vq_downloader.cfg"));
    fs::remove(services.openerLog);
    platform::RegCreateKey(platform::RegRoot::kLocalMachine,
                           "SoftWare\\Microsoft\\Windows\\CurrentVersion\\Uninstall");
    CSingleUserLog::Options telemetry =
        services.env.UserLogOptions().value_or(CSingleUserLog::Options());
    telemetry.idleSleep = 10ms;
    telemetry.currentDir = services.env.sandbox.Root();
    userLog.Start(telemetry);
  }

  void TearDown() override {
    CloseWindow();
    services.packages.Control(JsonObject{{"release", true}});
    fs::remove(services.env.Path("bin/vq_downloader.cfg"));
    for (int pid : ProcessesRunning(services.env.Path("temp/FlowProduct_setup"))) {
      platform::TerminateProcess(pid);
      platform::WaitProcess(pid, 10000);
    }
  }

  // Closes the window, waits for its threads, and leaves the loop ready for the next window.
  void CloseWindow() {
    // May be called when no window is open: TearDown calls it after tests that have already closed
    // theirs, as the message table test does for each of its cases.
    if (w) {
      if (w->IsWindow()) w->Close(0);
      // Closing is finished by messages, so the loop has to be pumped until the window is gone,
      // for at most 5 seconds.
      kit::PumpUntil([&] { return !w->IsWindow(); }, 5000);
      // The thread handles are obtained from the window, so they have to be closed before reset
      // destroys it.
      for (ThreadHandle* t : w->WorkerThreads()) t->Close();
      w.reset();
    }
    // A window that closed ended the loop; RunMessageLoop returns at once and clears that.
    if (kit::IsQuitting()) kit::RunMessageLoop();
  }

  void Serve(const std::string& path, JsonArray faults = JsonArray{}) {
    ASSERT_TRUE(services.packages.Control(JsonObject{{"files", JsonObject{{kServedName, path}}},
                                                     {"faults", faults},
                                                     {"fault_counts", JsonObject{}},
                                                     {"head_status", 200},
                                                     {"rate", 0},
                                                     {"headers", JsonArray{}},
                                                     {"release", false}}));
  }
  std::string PackageUrl() const { return services.packages.BaseUrl() + "/pkg/" + kServedName; }

  // The flow product's embedded configuration; the product is not started by itself.
  LayoutTextTable ProductLabels() const {
    LayoutTextTable labels = EmbeddedLabels(PackageUrl(), services.signedPkg.md5);
    labels.Set("NeedStart_flag", "0");
    labels.Set("Gif_duration", "0");
    return labels;
  }

  ui::InstallUIMainWnd& Open(const LayoutTextTable& labels) {
    EXPECT_TRUE(ui_test::RegisterProductSkin(labels, services.env.Path("skin.zip")));
    w = std::make_unique<ui::InstallUIMainWnd>("VQ_UI_Frame_127", FastTiming());
    EXPECT_TRUE(w->Create(0, "Quorbel", 0, 0, 0, 0, 600, 400));
    w->CenterWindow();
    w->ShowWindow(true, true);  // as the process entry does
    // The configuration service has answered (or failed) before the tests click.
    for (ThreadHandle* t : w->WorkerThreads()) t->WaitFor(30000);
    return *w;
  }
  ui::InstallUIMainWnd& Open() { return Open(ProductLabels()); }

  // Whether the page's tab shows it.
  bool On(const ui::WindowPage& page) {
    auto* tab = w->FindControl<kit::TabLayout>(std::string(page.tab));
    return tab != nullptr && tab->GetCurSel() == page.index;
  }
  bool Shown(const char* name) {
    kit::Control* c = w->FindControl(name);
    return c != nullptr && c->IsVisible();
  }
  std::string Text(const std::string& name) { return w->FindControl(name)->GetText(); }
  int Height() { return w->GetWindowRect().Height(); }
  bool OnFinishPage() { return On(ui::kSettingPage) && On(ui::kFinishForm) && w->CloseMode() == 1; }
  // The progress label for a percentage in the current language.
  std::string Progress(int percent) {
    return ui::FormatNumberTemplate(w->ProgressFormat(), percent).value_or("?");
  }
  // Lines of the window's log file that contain the text.
  std::vector<std::string> WindowLog(const std::string& needle) {
    logging::FlushLogFile();
    std::vector<std::string> lines;
    std::istringstream in(vqtest::ReadFile(CSingleUserLog::GetInstance()->GetLogFilePath()));
    for (std::string line; std::getline(in, line);)
      if (line.find(needle) != std::string::npos) lines.push_back(line);
    return lines;
  }
  std::string Say(const char* section, const char* key) {
    return ui::LoadLanguageString(kit::Resources::Zip(138), section, key, w->Language());
  }
  // Waits for the telemetry sender to deliver what was queued so far.
  Marks Delivered() {
    CSingleUserLog::Options telemetry =
        services.env.UserLogOptions().value_or(CSingleUserLog::Options());
    telemetry.idleSleep = 10ms;
    telemetry.currentDir = services.env.sandbox.Root();
    userLog.Start(telemetry);
    return MarkNow();
  }
};

TEST_F(MainWindowTest, OpensCollapsedOnTheSetupPageInTheSystemLanguage) {
  setenv("LANGUAGE", "de_DE", 1);
  Open();
  unsetenv("LANGUAGE");
  EXPECT_EQ(w->GetWindowClassName(), "VQ_UI_Frame_127");
  EXPECT_EQ(w->GetWindowRect().Width(), 650);
  EXPECT_EQ(Height(), 360);
  EXPECT_TRUE(On(ui::kSettingPage));
  EXPECT_TRUE(On(ui::kSetupForm));
  EXPECT_EQ(w->Language(), ui::UILANG_GERMAN);
  EXPECT_EQ(w->FindControl<kit::Combo>("language_combox")->GetCurSel(), ui::UILANG_GERMAN);
  EXPECT_EQ(Text("install_btn"), "Installieren");
  EXPECT_EQ(Text("license_text"), Text("license_german"));
  for (const char* hidden : {"text_fail_retry", "text_fail_advice", "img_warning"})
    EXPECT_FALSE(Shown(hidden)) << hidden;
  // The product's folder and the setup page's headline take the embedded configuration's name.
  EXPECT_EQ(w->InstallPathText(), services.env.Path("program") + "/" + kProduct);
  EXPECT_EQ(Text("text_product_name"), kProduct);
  EXPECT_EQ(w->SlideCount(), 3);
  EXPECT_EQ(w->ProgressFormat(), Say("install_page", "install_label"));
  EXPECT_NE(w->ProgressFormat().find("%0.f%%"), std::string::npos);
  // The embedded configuration reached the record and the flow's view of the labels.
  EXPECT_EQ(w->LabelText("Software_name"), kProduct);
  EXPECT_EQ(w->WorkDir(),
            fs::weakly_canonical(services.env.Path("temp")).string() + "/FlowProduct_setup");

  const Marks at = Delivered();
  const std::vector<std::string> keys = HitKeys(Ga4Hits(0, at.collector));
  EXPECT_TRUE(InOrder(keys, {"CrashRate|Start|", "Download|1.Launch|", "Other|ClickToShowTime|*"}));
}

TEST_F(MainWindowTest, SettingsAndLicencePanelsShareTheLowerHalf) {
  Open();
  auto* options = w->FindControl<kit::Button>("install_setting");
  ASSERT_NE(options, nullptr);
  // The Options arrow turns with its panel: drawn and as a screen reader hears it.
  auto arrow = [&] {
    cairo_surface_t* s = w->Render();
    const kit::Rect r = options->GetPos();
    // The arrow's picture lies at the right end: its upper middle pixel is drawn only when it
    // points up.
    const uint32_t tip = PixelAt(s, r.right - 5, r.top + 10);
    cairo_surface_destroy(s);
    return tip;
  };
  EXPECT_FALSE(options->IsOpen());
  const uint32_t down = arrow();
  ASSERT_TRUE(w->ClickControl("install_setting"));
  EXPECT_EQ(Height(), 560);
  EXPECT_TRUE(On(ui::kSettingsPanel));
  EXPECT_TRUE(options->IsOpen());
  EXPECT_NE(arrow(), down) << "the arrow points up";
  ASSERT_TRUE(w->ClickLink("license_link"));
  EXPECT_EQ(Height(), 560) << "the licence replaces the settings without closing the panel";
  EXPECT_TRUE(On(ui::kLicencePanel));
  EXPECT_FALSE(options->IsOpen()) << "the licence is not Options' panel";
  ASSERT_TRUE(w->ClickLink("license_link"));
  EXPECT_EQ(Height(), 360);
  EXPECT_EQ(arrow(), down);
  ASSERT_TRUE(w->ClickControl("install_setting"));
  EXPECT_EQ(Height(), 560);
  EXPECT_TRUE(On(ui::kSettingsPanel));
  ASSERT_TRUE(w->ClickControl("install_setting"));
  EXPECT_EQ(Height(), 360);

  // Clearing the licence box disables Install; checking it again enables it.
  ASSERT_TRUE(w->ClickControl("license_checkbox"));
  EXPECT_FALSE(w->FindControl("install_btn")->IsEnabled());
  ASSERT_TRUE(w->ClickControl("license_checkbox"));
  EXPECT_TRUE(w->FindControl("install_btn")->IsEnabled());
}

// The setup and finish pages by keyboard alone: the first Tab stop is the page's primary button,
// Space presses the check box, follows the licence link and opens Options, and Enter is the
// page's primary action, also from the folder's edit box.
TEST_F(MainWindowTest, KeyboardAloneReachesEveryActionOfThePages) {
  Open();
  auto focus = [&] {
    kit::Control* f = w->GetPaintManager().GetFocus();
    return f != nullptr ? f->GetName() : std::string();
  };
  w->PressKey(kit::Key::Tab);
  EXPECT_EQ(focus(), "install_btn");
  std::vector<std::string> order;
  for (int i = 0; i < 5; ++i) {
    w->PressKey(kit::Key::Tab);
    order.push_back(focus());
  }
  EXPECT_EQ(order, (std::vector<std::string>{"license_checkbox", "license_link", "install_setting",
                                             "minbtn", "closebtn"}));
  // The check box: Space clears it, Enter then does nothing, Space checks it again.
  w->GetPaintManager().SetFocus(w->FindControl("license_checkbox"));
  w->PressKey(kit::Key::Space);
  EXPECT_FALSE(w->FindControl("install_btn")->IsEnabled());
  w->PressKey(kit::Key::Enter);
  EXPECT_TRUE(On(ui::kSettingPage));
  EXPECT_TRUE(On(ui::kSetupForm));
  w->PressKey(kit::Key::Space);
  EXPECT_TRUE(w->FindControl("install_btn")->IsEnabled());
  // The licence link and Options take Space.
  w->PressKey(kit::Key::Tab);
  ASSERT_EQ(focus(), "license_link");
  w->PressKey(kit::Key::Space);
  EXPECT_EQ(Height(), 560);
  EXPECT_TRUE(On(ui::kLicencePanel));
  w->PressKey(kit::Key::Space);
  EXPECT_EQ(Height(), 360);
  w->PressKey(kit::Key::Tab);
  ASSERT_EQ(focus(), "install_setting");
  w->PressKey(kit::Key::Space);
  EXPECT_EQ(Height(), 560);
  EXPECT_TRUE(On(ui::kSettingsPanel));
  // Enter in the folder's edit box installs.
  ASSERT_TRUE(w->TypeText(GetInstallPathControlName(), "x"));
  w->PressKey(kit::Key::Backspace);
  w->PressKey(kit::Key::Enter);
  EXPECT_TRUE(On(ui::kRunningPage));
  ASSERT_TRUE(kit::PumpUntil([&] { return OnFinishPage(); }, 120000));
  // The finish page: Start is the first stop and Enter's action.
  w->GetPaintManager().SetFocus(nullptr);
  w->PressKey(kit::Key::Tab);
  EXPECT_EQ(focus(), "start_app");
}

TEST_F(MainWindowTest, BrowsingPutsTheProductFolderIntoTheEditBox) {
  Open();
  const std::string picked = services.env.Path("disk");
  fs::create_directories(picked);
  std::string offered;
  kit::SetFolderPickerHandler([&](const std::string& initial) -> std::optional<std::string> {
    offered = initial;
    return picked;
  });
  ASSERT_TRUE(w->ClickControl("install_setting"));
  ASSERT_TRUE(w->ClickControl("browser_btn"));
  EXPECT_EQ(offered, services.env.Path("program") + "/" + kProduct);
  EXPECT_EQ(w->InstallPathText(), picked + "/" + kProduct);
  EXPECT_EQ(Text(GetInstallPathControlName()), picked + "/" + kProduct);
  // The free space of the chosen disk, in the language's template.
  EXPECT_NE(Text("space_free").find_first_of("0123456789"), std::string::npos)
      << Text("space_free");
  std::string dir;
  w->GetInstallDir(dir);
  EXPECT_EQ(dir, picked + "/" + kProduct);

  // A folder that already names the product is taken as it is; a cancelled choice changes nothing.
  kit::SetFolderPickerHandler([&](const std::string&) {
    return std::optional<std::string>(picked + "/" + kProduct + " Apps");
  });
  ASSERT_TRUE(w->ClickControl("browser_btn"));
  EXPECT_EQ(w->InstallPathText(), picked + "/" + kProduct + " Apps");
  kit::SetFolderPickerHandler([](const std::string&) { return std::optional<std::string>(); });
  ASSERT_TRUE(w->ClickControl("browser_btn"));
  EXPECT_EQ(w->InstallPathText(), picked + "/" + kProduct + " Apps");
  kit::SetFolderPickerHandler(nullptr);

  // Installing into the chosen folder reports the changed path.
  const Marks from = Delivered();
  ASSERT_TRUE(w->ClickControl("install_btn"));
  ASSERT_TRUE(kit::PumpUntil([&] { return OnFinishPage(); }, 120000));
  EXPECT_TRUE(fs::exists(picked + "/" + kProduct + " Apps/bin/" + kExe));
  const Marks to = Delivered();
  EXPECT_EQ(Labels(Ga4Hits(from.collector, to.collector), "SetPath"), std::vector<std::string>{""});
}

TEST_F(MainWindowTest, ChoosingALanguageChangesEveryTextAtOnce) {
  Open();
  // The position in the combo box equals the language constant, so the constant can be passed as
  // the item index. Nothing is pumped before the checks: the texts must have changed by the time
  // the selection returns.
  ASSERT_TRUE(w->SelectComboItem("language_combox", ui::UILANG_JAPANESE));
  EXPECT_EQ(w->Language(), ui::UILANG_JAPANESE);
  // These controls are named like their keys in the language file's "install_page" section, so one
  // name serves for both lookups.
  for (const char* key : {"install_btn", "license_link", "install_setting", "browser_btn",
                          "select_language_text", "install_path_text", "anima_text_1"})
    EXPECT_EQ(Text(key), Say("install_page", key)) << key;
  EXPECT_EQ(Text("license_text"), Text("license_japanese"));
  EXPECT_EQ(w->ProgressFormat(), Say("install_page", "install_label"));
  EXPECT_EQ(w->UserLogLanguageCode(), "ja");
  ASSERT_TRUE(w->SelectComboItem("language_combox", ui::UILANG_ARABIC));
  EXPECT_EQ(Text("install_btn"), Say("install_page", "install_btn"));
  EXPECT_EQ(w->UserLogLanguageCode(), "ar");
}

// Choosing Arabic in the combo mirrors the window at once; choosing English restores it.
TEST_F(MainWindowTest, ArabicMirrorsTheWindowAndEnglishRestoresIt) {
  Open();
  // Positions are brought up to date by a layout pass, so a rectangle read straight after a
  // language change could still be the old one without this call.
  auto place = [&](const char* name) {
    w->GetPaintManager().LayoutIfNeeded();
    return w->FindControl(name)->GetPos();
  };
  const kit::Rect close = place("closebtn"), browse = place("browser_btn");
  ASSERT_TRUE(w->SelectComboItem("language_combox", ui::UILANG_ARABIC));
  EXPECT_TRUE(w->GetPaintManager().IsRightToLeft());
  // Mirroring in a window 650 wide swaps the sides: the new left is 650 minus the old right. A
  // button from 600 to 640 would move to 10 to 50, with top and bottom unchanged.
  EXPECT_EQ(place("closebtn"),
            (kit::Rect{650 - close.right, close.top, 650 - close.left, close.bottom}));
  EXPECT_EQ(place("browser_btn").left, 650 - browse.right);
  ASSERT_TRUE(w->SelectComboItem("language_combox", ui::UILANG_ENGLISH));
  EXPECT_FALSE(w->GetPaintManager().IsRightToLeft());
  EXPECT_EQ(place("closebtn"), close);
  EXPECT_EQ(place("browser_btn"), browse);
}

TEST_F(MainWindowTest, SlidesCarryTheCaptionsOfTheChosenLanguageAndAdvance) {
  Open();
  ASSERT_TRUE(w->SelectComboItem("language_combox", ui::UILANG_JAPANESE));
  // The page and the slide show are started directly, without an installation, so nothing but the
  // timer and the click below moves the slides.
  w->ShowRunningPage();
  w->StartSlideShow();
  ASSERT_NE(w->Slides(), nullptr);
  ASSERT_FALSE(w->Slides()->Captions().main.empty());
  EXPECT_EQ(w->Slides()->Captions().main[0], Say("install_page", "anima_text_1"));
  EXPECT_EQ(w->FindControl(GetSlideControlName())->GetBkImage(), "FirstFrame");
  EXPECT_EQ(w->CurrentSlide(), 1);
  // The slide timer moves on to slide 2, 3 and back to 1; a click on a dot jumps there.
  for (int expected : {2, 3, 1}) {
    ASSERT_TRUE(kit::PumpUntil([&] { return w->CurrentSlide() == expected; }, 10000)) << expected;
  }
  ASSERT_TRUE(w->ClickControl("image_play_option3"));
  EXPECT_EQ(w->CurrentSlide(), 3);
  w->StopSlideShow();
  EXPECT_FALSE(w->HasTimer(ui::TIMER_SLIDE));
}

TEST_F(MainWindowTest, InstallRunsTheFlowAndEndsOnTheFinishPage) {
  Open();
  const Marks from = Delivered();
  ASSERT_TRUE(w->ClickControl("install_btn"));
  // The checks passed: the running page, collapsed, with the first slide and a fresh label.
  EXPECT_TRUE(On(ui::kRunningPage));
  EXPECT_EQ(Height(), 360);
  EXPECT_EQ(Text("install_label"), Progress(0));
  EXPECT_TRUE(w->FindControl<kit::Option>("image_play_option1")->IsSelected());

  // The bar as the window shows it, sampled while the flow runs: the download fills 0-80,
  // verification and the installer creep on from there; it never goes back.
  std::vector<int> seen;
  auto* bar = w->FindControl<kit::Progress>("install_progress");
  ASSERT_TRUE(kit::PumpUntil(
      [&] {
        if (seen.empty() || seen.back() != bar->GetValue()) seen.push_back(bar->GetValue());
        return OnFinishPage();
      },
      120000));
  ASSERT_FALSE(seen.empty());
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_LE(seen[i - 1], seen[i]) << i;
  EXPECT_NE(std::find(seen.begin(), seen.end(), 80), seen.end());
  EXPECT_GE(seen.back(), 90);
  EXPECT_LE(seen.back(), 99);

  // The success form of the finish page.
  EXPECT_TRUE(Shown("start_app"));
  EXPECT_EQ(Text("start_app"), Say("install_page", "start_app"));
  for (const char* hidden : {"text_fail_retry", "text_fail_advice", "img_warning"})
    EXPECT_FALSE(Shown(hidden)) << hidden;
  EXPECT_TRUE(fs::exists(services.env.Path("program") + "/FlowProduct/bin/" + kExe));
  EXPECT_EQ(w->CloseReason(), (std::pair<std::string, std::string>{"close06", "Installing"}));

  const Marks to = Delivered();
  const std::vector<Hit> hits = Ga4Hits(from.collector, to.collector);
  EXPECT_TRUE(InOrder(HitKeys(hits), {"Download|2.DownStart|", "Other|SetLanguage|English",
                                      "Other|PackageSize|*", "Download|6.ProgramFinsh|First"}));
  // The time of the first Install click is reported once per process, whichever test clicked
  // first: a date and an hour (UTC+8).
  const std::vector<Hit> all = Ga4Hits(0, to.collector);
  const std::vector<std::string> dates = Labels(all, "StartTimeDate");
  const std::vector<std::string> hours = Labels(all, "StartTimeHour");
  ASSERT_EQ(dates.size(), 1u);
  ASSERT_EQ(hours.size(), 1u);
  EXPECT_EQ(dates[0].size(), 10u);
  EXPECT_EQ(dates[0][4], '-');
  EXPECT_EQ(hours[0].size(), 2u);
  char size[32];
  std::snprintf(size, sizeof size, "%.2fMB",
                static_cast<double>(services.signedPkg.size) / 1048576.0);
  EXPECT_EQ(Labels(hits, "PackageSize"), std::vector<std::string>{size});
}

TEST_F(MainWindowTest, FlowMessagesLeadToTheirPages) {
  constexpr ui::WindowPage kSetting = ui::kSettingPage, kFinish = ui::kFinishForm,
                           kSetup = ui::kSetupForm;
  struct Case {
    const char* what;
    InstallWindowMessage message;
    uintptr_t wParam;
    const char* box;  // " ShowMsgBox: N" logged, or "" for none
    bool failureForm;
    ui::WindowPage mainPage, form;
    int closeMode;
  };
  const Case cases[] = {
      {"no network", UM_DOWNLOAD_FAILED, NETWORK_NOT_ALIVE, " ShowMsgBox: 9", true, kSetting,
       kFinish, 1},
      {"no speed", UM_DOWNLOAD_FAILED, NO_SPEED_TIMEOUT, " ShowMsgBox: 10", true, kSetting, kFinish,
       1},
      {"CDN failure", UM_DOWNLOAD_FAILED, CDN_FAIL, " ShowMsgBox: 10", true, kSetting, kFinish, 1},
      {"other code", UM_DOWNLOAD_FAILED, 7, " ShowMsgBox: 8", true, kSetting, kFinish, 1},
      {"no usable address", UM_DOWNLOAD_FAILED, kNoUsableDownloadUrl, " ShowMsgBox: 8", true,
       kSetting, kFinish, 1},
      {"signature", UM_MD5_FAILED, 0, " ShowMsgBox: 7", true, kSetting, kFinish, 1},
      {"installer time-out", UM_INSTALL_FAILED, 0, " ShowMsgBox: 6", true, kSetting, kFinish, 1},
      {"installed", UM_INSTALL_DONE, 0, "", false, kSetting, kFinish, 1},
      {"downloaded only", UM_DOWNLOAD_ONLY_DONE, 0, "", false, kSetting, kFinish, 1},
      {"no space", UM_NO_SPACE, 0, " ShowMsgBox: 11", false, kSetting, kSetup, 2},
  };
  BoxAnswerer yes("btn_yes");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Open();
    // The running page as BeginInstallTask leaves it.
    w->ShowRunningPage();
    w->StartSlideShow();
    const size_t boxesBefore = WindowLog(" ShowMsgBox: ").size();
    std::string counterBefore;
    ReadRequestCounter(kProduct, counterBefore);
    const int answeredBefore = yes.Answered();
    w->PostWindowMessage(c.message, c.wParam);
    kit::PumpPending();
    EXPECT_EQ(yes.Answered() - answeredBefore, *c.box != '\0' ? 1 : 0) << "one box, answered";
    const std::vector<std::string> boxes = WindowLog(" ShowMsgBox: ");
    if (*c.box != '\0') {
      ASSERT_EQ(boxes.size(), boxesBefore + 1);
      EXPECT_NE(boxes.back().find(c.box), std::string::npos) << boxes.back();
    } else {
      EXPECT_EQ(boxes.size(), boxesBefore);
    }
    EXPECT_TRUE(On(c.mainPage));
    EXPECT_TRUE(On(c.form));
    EXPECT_EQ(w->CloseMode(), c.closeMode);
    EXPECT_EQ(Shown("text_fail_retry"), c.failureForm);
    EXPECT_EQ(Shown("img_warning"), c.failureForm);
    if (c.failureForm) {
      EXPECT_EQ(Text("start_app"), Say("install_page", "retry_btn"));
    }
    EXPECT_FALSE(w->HasTimer(ui::TIMER_SLIDE));
    std::string counterAfter;
    ReadRequestCounter(kProduct, counterAfter);
    if (c.message == UM_DOWNLOAD_FAILED && c.wParam == CDN_FAIL) {
      EXPECT_NE(counterAfter, counterBefore) << "the request counter grows before the box";
    } else {
      EXPECT_EQ(counterAfter, counterBefore);
    }
    CloseWindow();
  }
}

// Under the failure headline, one line names the cause, and a link opens the folder of the log;
// a success has its own headline and none of these.
TEST_F(MainWindowTest, FinishPageNamesTheCauseAndOpensTheLogsFolder) {
  struct Case {
    const char* what;
    InstallWindowMessage message;
    FailureCause cause;  // as the install thread sets it before the message
    const char* key;     // the line shown; nullptr: a success
  };
  const Case cases[] = {
      {"refused", UM_DOWNLOAD_FAILED, FailureCause::kServer, "fail_cause_server"},
      {"unreachable", UM_DOWNLOAD_FAILED, FailureCause::kUnreachable, "fail_cause_unreachable"},
      {"certificate", UM_DOWNLOAD_FAILED, FailureCause::kCertificate, "fail_cause_certificate"},
      {"disk", UM_DOWNLOAD_FAILED, FailureCause::kDiskFull, "fail_cause_disk"},
      {"package", UM_MD5_FAILED, FailureCause::kNone, "fail_cause_package"},
      {"installer", UM_INSTALL_FAILED, FailureCause::kNone, "fail_cause_installer"},
      {"installed", UM_INSTALL_DONE, FailureCause::kNone, nullptr},
  };
  BoxAnswerer yes("btn_yes");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    setenv("LANGUAGE", "de_DE", 1);
    Open();
    unsetenv("LANGUAGE");
    w->ShowRunningPage();
    w->StartSlideShow();
    w->SetFailureCause(c.cause);
    w->PostWindowMessage(c.message, NETWORK_NOT_ALIVE);
    kit::PumpPending();
    ASSERT_TRUE(OnFinishPage());
    const bool failed = c.key != nullptr;
    EXPECT_EQ(Shown("text_fail_retry"), failed);
    EXPECT_EQ(Shown("text_fail_cause"), failed);
    EXPECT_EQ(Shown("text_fail_log"), failed);
    EXPECT_EQ(Shown("text_success_title"), !failed);
    if (failed) {
      EXPECT_EQ(Text("text_fail_cause"), Say("install_page", c.key));
      EXPECT_FALSE(Text("text_fail_cause").empty());
    } else {
      EXPECT_EQ(Text("text_success_title"), Say("install_page", "text_success_title"));
    }
    CloseWindow();
  }
  // The link opens the folder that holds the log (through the opener: no file manager here).
  Open();
  w->ShowRunningPage();
  w->SetFailureCause(FailureCause::kServer);
  w->PostWindowMessage(UM_DOWNLOAD_FAILED, GET_CONTENT_LENGTH_FAIL);
  kit::PumpPending();
  ASSERT_TRUE(Shown("text_fail_log"));
  ASSERT_TRUE(w->ClickLink("text_fail_log"));
  const std::string log = CSingleUserLog::GetInstance()->GetLogFilePath();
  const std::string folder = fs::weakly_canonical(fs::path(log).parent_path()).string();
  EXPECT_TRUE(WaitUntil(
      [&] { return vqtest::ReadFile(services.openerLog).find(folder) != std::string::npos; }, 20s))
      << vqtest::ReadFile(services.openerLog);
  // Try again clears the failure's texts.
  ASSERT_TRUE(w->ClickControl("start_app"));
  EXPECT_FALSE(Shown("text_fail_cause"));
  EXPECT_FALSE(Shown("text_fail_log"));
}

// The running page tells how the download goes: the sizes, the speed and the time left,
// changing at most twice a second and never back; then what happens next.
TEST_F(MainWindowTest, RunningPageTellsSizesSpeedTimeLeftAndThePhase) {
  // About 4 s for the package (one range, one connection).
  Serve(services.signedPkg.path);
  ASSERT_TRUE(services.packages.Control(
      JsonObject{{"rate", static_cast<int>(services.signedPkg.size / 4)}}));
  Open();
  ASSERT_TRUE(w->ClickControl("install_btn"));
  ASSERT_TRUE(On(ui::kRunningPage));
  const std::string verifying = Say("install_page", "install_detail_verify");
  std::vector<std::string> lines;
  std::vector<std::chrono::steady_clock::time_point> when;
  ASSERT_TRUE(kit::PumpUntil(
      [&] {
        const std::string line = Text("install_detail");
        if (!line.empty() && (lines.empty() || lines.back() != line)) {
          lines.push_back(line);
          when.push_back(std::chrono::steady_clock::now());
        }
        return line == verifying || OnFinishPage();
      },
      120000));
  ASSERT_GE(lines.size(), 3u) << "the line moved while the package arrived";
  EXPECT_EQ(lines.back(), verifying);
  const ui::ProgressTexts& texts = w->DetailTexts();
  const std::string total = ui::FormatBytes(services.signedPkg.size, texts);
  // "512 KB", "1.2 MB": the bytes the line shows as done.
  auto bytesOf = [](const std::string& line) {
    size_t unit = 0;
    const double value = std::stod(line, &unit);
    return value * (line.compare(unit, 3, " KB") == 0 ? 1024.0 : 1048576.0);
  };
  double lastDone = -1;
  bool speedShown = false;
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    EXPECT_NE(lines[i].find(" of " + total), std::string::npos) << "done of total";
    const double done = bytesOf(lines[i]);
    EXPECT_GE(done, lastDone) << "never back";
    lastDone = done;
    speedShown = speedShown || lines[i].find("/s") != std::string::npos;
  }
  // At most twice a second (the line is sampled as the loop runs, so a change may be seen late:
  // the count over the whole download tells, not the gap between two sightings).
  const double seconds =
      std::chrono::duration<double>(when[lines.size() - 2] - when.front()).count();
  EXPECT_LE(static_cast<double>(lines.size() - 2), seconds * 2 + 1) << "changes per second";
  EXPECT_TRUE(speedShown) << "a speed and a time left while the package arrived";
  ASSERT_TRUE(kit::PumpUntil([&] { return OnFinishPage(); }, 120000));
}

// After Try again the bar starts from the bytes the failed attempt left on disk, not from 0.
TEST_F(MainWindowTest, TryAgainStartsTheBarFromTheBytesOnDisk) {
  // The first answer stops after 1 MiB, every later one is a server error: the download fails
  // with part of the package on disk.
  Serve(services.signedPkg.path,
        JsonArray{JsonObject{{"kind", "close"}, {"after", 1048576}, {"times", 1}},
                  JsonObject{{"kind", "status"}, {"status", 503}}});
  engineLimits.Edit([](EngineLimits& l) { l.stallMs = 400; });
  BoxAnswerer confirm("btn_yes");
  Open();
  ASSERT_TRUE(w->ClickControl("install_btn"));
  ASSERT_TRUE(kit::PumpUntil([&] { return OnFinishPage(); }, 120000));
  ASSERT_TRUE(Shown("text_fail_retry"));
  for (ThreadHandle* t : w->WorkerThreads()) t->WaitFor(30000);
  auto* bar = w->FindControl<kit::Progress>("install_progress");
  const int before = bar->GetValue();
  ASSERT_GT(before, 0) << "part of the package arrived";

  ASSERT_TRUE(services.packages.Control(JsonObject{{"faults", JsonArray{}}, {"rate", 200000}}));
  ASSERT_TRUE(w->ClickControl("start_app"));
  EXPECT_TRUE(On(ui::kRunningPage));
  EXPECT_EQ(bar->GetValue(), before) << "the bar carries on where it stood";
  EXPECT_EQ(Text("install_label"), Progress(before));
  int lowest = bar->GetValue();
  ASSERT_TRUE(kit::PumpUntil(
      [&] {
        lowest = std::min(lowest, bar->GetValue());
        return OnFinishPage();
      },
      120000));
  EXPECT_EQ(lowest, before) << "never below the bytes on disk";
}

TEST_F(MainWindowTest, StartLaunchesTheProductThroughTheStartWindow) {
  vqtest::ScopedOverride<StartWindowOptions> startWindow{
      GetStartWindowOptions, SetStartWindowOptions, {.durationUnit = 20ms}};
  LayoutTextTable labels = ProductLabels();
  labels.Set("Gif_duration", "2");
  Open(labels);
  ASSERT_TRUE(w->ClickControl("install_btn"));
  ASSERT_TRUE(kit::PumpUntil([&] { return OnFinishPage(); }, 120000));
  for (ThreadHandle* t : w->WorkerThreads()) t->WaitFor(30000);
  const std::string installDir = services.env.Path("program") + "/" + kProduct;
  const Marks from = Delivered();

  ASSERT_TRUE(w->ClickControl("start_app"));  // runs the start window's loop until it closes
  EXPECT_TRUE(w->IsStarting());
  ASSERT_TRUE(kit::PumpUntil([&] { return !w->IsWindow(); }, 30000));
  EXPECT_TRUE(WaitUntil([&] { return fs::exists(installDir + "/launch.log"); }, 20s))
      << "the product was started";
  const Marks to = Delivered();
  const std::vector<Hit> hits = Ga4Hits(from.collector, to.collector);
  // Queued events and the close event (sent at once) may reach the collector in either order.
  EXPECT_EQ(Labels(hits, "7.ProgramLaunch"), std::vector<std::string>{""});
  EXPECT_EQ(Labels(hits, "9.StartWindow"), std::vector<std::string>{"2"});
  EXPECT_EQ(Labels(hits, "Close"), std::vector<std::string>{"close07"});
  EXPECT_TRUE(Labels(hits, "FlowError").empty());
}

TEST_F(MainWindowTest, TheAdviceLinkOpensThePackageWithTheChannelTag) {
  Open();
  w->ShowRunningPage();
  {
    BoxAnswerer confirm("btn_yes");
    w->PostWindowMessage(UM_MD5_FAILED, 0);
    kit::PumpPending();
  }
  ASSERT_TRUE(Shown("text_fail_advice"));
  w->SetAdviceUrl("https://dl.flow.example/FlowProduct_setup.exe");
  ASSERT_TRUE(w->ClickLink("text_fail_advice"));
  // Our own file name is VQSetup_tag7.exe: the tag is the text between its last "_" and ".".
  EXPECT_TRUE(WaitUntil(
      [&] {
        return vqtest::ReadFile(services.openerLog)
                   .find(
                       "https://dl.flow.example/FlowProduct_setup.exe?rnclid=tag7&package="
                       "VQSetup_tag7.exe\n") != std::string::npos;
      },
      20s))
      << vqtest::ReadFile(services.openerLog);
}

TEST_F(MainWindowTest, ProgressPhases) {
  Open();
  w->ShowRunningPage();
  auto* bar = w->FindControl<kit::Progress>("install_progress");
  // Download: bytes map into 0-80; a second report does not change the package size.
  w->OnDownloadProgress(5 * 1048576, 10 * 1048576);
  kit::PumpPending();
  // 5 of 10 MiB is half of the download, and half of its 80 points is 40.
  EXPECT_EQ(bar->GetValue(), 40);
  EXPECT_EQ(Text("install_label"), Progress(40));
  EXPECT_NE(Progress(40).find("40%"), std::string::npos);
  EXPECT_EQ(w->PackageSize(), 10 * 1048576);
  w->OnDownloadProgress(10 * 1048576, 10 * 1048576);
  kit::PumpPending();
  EXPECT_EQ(bar->GetValue(), 80);
  // Verification creeps to at most 90, the installer to at most 99.
  w->PostWindowMessage(UM_VERIFY_STARTED, 0);
  kit::PumpPending();
  EXPECT_TRUE(w->HasTimer(ui::TIMER_CREEP_VERIFY));
  // The timer has to remove itself once the bar reaches its ceiling, so waiting for it to vanish
  // also shows that the creep ends.
  ASSERT_TRUE(kit::PumpUntil([&] { return !w->HasTimer(ui::TIMER_CREEP_VERIFY); }, 10000));
  EXPECT_EQ(bar->GetValue(), 90);
  w->PostWindowMessage(UM_INSTALLER_STARTED, 0);
  kit::PumpPending();
  EXPECT_TRUE(w->HasTimer(ui::TIMER_CREEP_INSTALL));
  ASSERT_TRUE(kit::PumpUntil([&] { return !w->HasTimer(ui::TIMER_CREEP_INSTALL); }, 10000));
  EXPECT_EQ(bar->GetValue(), 99);
  // A finished verification stops the creep where it stands (a slow pump may already have let
  // it advance a few steps from 80).
  w->PostWindowMessage(UM_VERIFY_STARTED, 0);
  kit::PumpPending();
  const int standing = bar->GetValue();
  EXPECT_GE(standing, 80);
  // Nothing is pumped between reading the bar and this call, so no tick can have moved it in
  // between. The next tick has to notice the flag and drop the timer without another step.
  w->SetVerifyDone(true);
  ASSERT_TRUE(kit::PumpUntil([&] { return !w->HasTimer(ui::TIMER_CREEP_VERIFY); }, 10000));
  EXPECT_EQ(bar->GetValue(), standing);

  const Marks at = Delivered();
  // The last entry is taken because the hits are read from 0 and may hold package sizes of earlier
  // tests.
  EXPECT_EQ(Labels(Ga4Hits(0, at.collector), "PackageSize").back(), "10.00MB");
}

// Reports what arrived and the progress to the window every 20 ms from the main loop, as the
// download's watch does from its thread at every turn.
class ProgressReporter {
 public:
  explicit ProgressReporter(ui::InstallUIMainWnd& window) : window_(window) {
    source_ = g_timeout_add(20, &ProgressReporter::Report, this);
  }
  ~ProgressReporter() { g_source_remove(source_); }
  ProgressReporter(const ProgressReporter&) = delete;
  ProgressReporter& operator=(const ProgressReporter&) = delete;
  int64_t received = 0;  // bytes the workers received, written or not
  int64_t bytes = 0;     // bytes written
  int64_t total = 1;
  int reports = 0;

 private:
  static gboolean Report(gpointer data) {
    auto* self = static_cast<ProgressReporter*>(data);
    ++self->reports;
    self->window_.OnDownloadReceived(self->received);
    self->window_.OnDownloadProgress(self->bytes, self->total);
    return G_SOURCE_CONTINUE;
  }
  ui::InstallUIMainWnd& window_;
  guint source_ = 0;
};

TEST_F(MainWindowTest, TheProgressTextSaysWhenNoDataArrivesAndGoesBackWhenItDoes) {
  Open();
  w->ShowRunningPage();
  auto waiting = [&](int percent) {
    return ui::FormatNumberTemplate(w->WaitingFormat(), percent).value_or("?");
  };
  EXPECT_EQ(w->WaitingFormat(), Say("install_page", "install_label_waiting"));
  EXPECT_NE(waiting(40), Progress(40));
  // The download reports the same counts at every turn of its watch; after a while without a
  // new byte the text says so, the percentage kept.
  ProgressReporter watch(*w);
  watch.total = 10 * 1048576;
  watch.bytes = 5 * 1048576;
  watch.received = 1000;
  ASSERT_TRUE(kit::PumpUntil([&] { return Text("install_label") == Progress(40); }, 10000));
  ASSERT_TRUE(kit::PumpUntil([&] { return !Text("install_detail").empty(); }, 10000));
  ASSERT_TRUE(kit::PumpUntil([&] { return Text("install_label") == waiting(40); }, 10000));
  // The notice takes the place of the detail line: no sizes or speed that no longer hold.
  EXPECT_EQ(Text("install_detail"), "");
  // A new byte, and the usual text is back, though the progress stands still (the workers write
  // what they receive in blocks, so a slow link shows bytes before progress).
  watch.received += 1;
  ASSERT_TRUE(kit::PumpUntil([&] { return Text("install_label") == Progress(40); }, 10000));
  EXPECT_NE(Text("install_detail"), "");
  ASSERT_TRUE(kit::PumpUntil([&] { return Text("install_label") == waiting(40); }, 10000));
  // The next attempt counts from 0 again: that is no new byte.
  watch.received = 0;
  const int reported = watch.reports;
  ASSERT_TRUE(kit::PumpUntil([&] { return watch.reports >= reported + 5; }, 10000));
  EXPECT_EQ(Text("install_label"), waiting(40));
  // Its first bytes are, and more progress moves the bar.
  watch.received = 100;
  watch.bytes = 6 * 1048576;
  ASSERT_TRUE(kit::PumpUntil([&] { return Text("install_label") == Progress(48); }, 10000));
  // Verification begins: the download is over, whatever it last said.
  ASSERT_TRUE(kit::PumpUntil([&] { return Text("install_label") == waiting(48); }, 10000));
  w->PostWindowMessage(UM_VERIFY_STARTED, 0);
  kit::PumpPending();
  EXPECT_EQ(Text("install_label"), Progress(80));
}

TEST_F(MainWindowTest, AServerThatStopsSendingIsShownOnTheRunningPage) {
  // The first range answer stops after 64 KiB and says nothing more until released.
  Serve(services.signedPkg.path,
        JsonArray{JsonObject{{"kind", "stall"}, {"after", 65536}, {"times", 1}}});
  Open();
  ASSERT_TRUE(w->ClickControl("install_btn"));
  auto* bar = w->FindControl<kit::Progress>("install_progress");
  ASSERT_TRUE(kit::PumpUntil(
      [&] {
        return Text("install_label") ==
               ui::FormatNumberTemplate(w->WaitingFormat(), bar->GetValue()).value_or("?");
      },
      60000));
  EXPECT_TRUE(On(ui::kRunningPage));
  ASSERT_TRUE(services.packages.Control(JsonObject{{"release", true}}));
  ASSERT_TRUE(kit::PumpUntil([&] { return OnFinishPage(); }, 120000));
  EXPECT_TRUE(Shown("start_app"));
  EXPECT_FALSE(Shown("text_fail_retry"));
}

TEST_F(MainWindowTest, CloseReasonFollowsTheWindowState) {
  Open();
  EXPECT_EQ(w->CloseReason().first, "close01");
  w->ShowRunningPage();
  auto* bar = w->FindControl<kit::Progress>("install_progress");
  // The values sit on both sides of each limit: 79 still counts as download, 80 to 90 as
  // verification and 91 upwards as installation. The numbers in the reasons do not follow that
  // order.
  const std::pair<int, const char*> running[] = {{0, "close02"},  {79, "close02"}, {80, "close04"},
                                                 {85, "close04"}, {90, "close04"}, {91, "close03"},
                                                 {99, "close03"}};
  for (const auto& [value, reason] : running) {
    // Setting the bar by hand is enough, since on the running page the reason follows from its
    // value.
    bar->SetValue(value);
    EXPECT_EQ(w->CloseReason().first, reason) << value;
  }
  {
    BoxAnswerer confirm("btn_yes");
    w->PostWindowMessage(UM_MD5_FAILED, 0);
    kit::PumpPending();
    EXPECT_EQ(confirm.Answered(), 1);
  }
  // A failed run ends on the same finish page as a successful one but gives close05, where success
  // gives close06.
  EXPECT_EQ(w->CloseReason(), (std::pair<std::string, std::string>{"close05", "Installing"}));

  // Closing reports the reason and ends the loop.
  const Marks from = Delivered();
  w->RequestClose();  // the install has ended: no question
  ASSERT_TRUE(kit::PumpUntil([&] { return !w->IsWindow(); }, 5000));
  EXPECT_TRUE(kit::IsQuitting());
  const Marks to = Delivered();
  EXPECT_EQ(Labels(Ga4Hits(from.collector, to.collector), "Close"),
            std::vector<std::string>{"close05"});
}

TEST_F(MainWindowTest, ClosingBeforeTheEndAsksFirst) {
  Open();
  {
    // Each answerer has its own scope, so the one for "no" is gone before the second question. If
    // both were alive they would compete for the same box.
    BoxAnswerer no("btn_no");
    w->RequestClose();
    // The question is modal, so RequestClose returns after it has been answered and no pumping is
    // needed before this check.
    EXPECT_EQ(no.Answered(), 1);
  }
  EXPECT_TRUE(w->IsWindow());
  EXPECT_TRUE(w->IsWindowVisible());
  EXPECT_FALSE(kit::IsQuitting());
  {
    BoxAnswerer yes("btn_yes");
    w->RequestClose();
    EXPECT_EQ(yes.Answered(), 1);
    EXPECT_FALSE(w->IsWindowVisible()) << "the box hid the window before it closes";
    ASSERT_TRUE(kit::PumpUntil([&] { return !w->IsWindow(); }, 5000));
  }
  EXPECT_TRUE(kit::IsQuitting());
}

TEST_F(MainWindowTest, TheWindowManagersCloseAsksOnTheRunningPageOnly) {
  // On the setup page it closes at once, as the window manager asked.
  Open();
  {
    BoxAnswerer no("btn_no");
    w->HostCloseRequest();
    ASSERT_TRUE(kit::PumpUntil([&] { return !w->IsWindow(); }, 5000));
    EXPECT_EQ(no.Answered(), 0) << "a question on the setup page";
  }
  EXPECT_TRUE(kit::IsQuitting());
  CloseWindow();

  // On the running page it asks the close button's question: No goes on, Yes closes.
  Open();
  w->ShowRunningPage();
  {
    BoxAnswerer no("btn_no");
    w->HostCloseRequest();
    ASSERT_TRUE(kit::PumpUntil([&] { return no.Answered() == 1; }, 5000));
    kit::PumpPending();
  }
  EXPECT_TRUE(w->IsWindow());
  EXPECT_TRUE(w->IsWindowVisible());
  EXPECT_FALSE(kit::IsQuitting());
  EXPECT_EQ(WindowLog(" ShowMsgBox: 2").size(), 1u);
  {
    BoxAnswerer yes("btn_yes");
    w->HostCloseRequest();
    ASSERT_TRUE(kit::PumpUntil([&] { return yes.Answered() == 1; }, 5000));
    EXPECT_FALSE(w->IsWindowVisible()) << "the confirmed close hides the window at once";
    ASSERT_TRUE(kit::PumpUntil([&] { return !w->IsWindow(); }, 5000));
  }
  EXPECT_TRUE(kit::IsQuitting());
}

TEST_F(MainWindowTest, NewsOfTheInstallAfterAConfirmedCloseShowsNothing) {
  Open();
  w->ShowRunningPage();
  // The install thread's failure arrives after the user said Yes, before the close is handled.
  BoxAnswerer yes("btn_yes", [&] { w->PostWindowMessage(UM_DOWNLOAD_FAILED, 7); });
  w->RequestClose();
  ASSERT_TRUE(kit::PumpUntil([&] { return !w->IsWindow(); }, 5000));
  kit::PumpPending();
  EXPECT_EQ(yes.Answered(), 1) << "only the close question was asked";
  EXPECT_TRUE(WindowLog(" ShowMsgBox: 8").empty());
}

TEST_F(MainWindowTest, UnattendedTryAgainAfterAnInstallerTimeOutStartsFromTheFinishedPage) {
  vqtest::WriteFile(services.env.Path("bin/vq_downloader.cfg"), "[Settings]\nAutoRun=1\n");
  // The automatic Try again and the box's own confirmation take the same time, as they do in
  // the product; the automatic Install click does not come during the test.
  vqtest::ScopedOverride<MessageBoxOptions> boxes{GetMessageBoxOptions, SetMessageBoxOptions,
                                                  MessageBoxOptions{.autoConfirmMs = 300}};
  ui::MainWindowTiming timing = FastTiming();
  timing.autoStartMs = 300;
  timing.autoInstallMs = 3600000;
  EXPECT_TRUE(ui_test::RegisterProductSkin(ProductLabels(), services.env.Path("skin.zip")));
  w = std::make_unique<ui::InstallUIMainWnd>("VQ_UI_Frame_127", timing);
  ASSERT_TRUE(w->Create(0, "Quorbel", 0, 0, 0, 0, 600, 400));
  w->ShowWindow(true, true);
  for (ThreadHandle* t : w->WorkerThreads()) t->WaitFor(30000);
  w->ShowRunningPage();
  w->StartSlideShow();

  // The installer ran over its time: the failure page, the time-out box over it (it confirms
  // itself), and only then, from the finished page, the automatic Try again.
  // Pumped only until the failure is handled: the automatic Try again is then armed (or, had it
  // been armed first, already started inside the box). Pumping further would let its timer fire
  // on a slow machine before the checks.
  w->PostWindowMessage(UM_INSTALL_FAILED, 0);
  ASSERT_TRUE(kit::PumpUntil(
      [&] { return w->HasTimer(ui::TIMER_AUTO_START) || w->WorkerThreads()[1]->Valid(); }, 30000));
  EXPECT_EQ(WindowLog(" ShowMsgBox: 6").size(), 1u);
  EXPECT_TRUE(On(ui::kSettingPage) && On(ui::kFinishForm));
  EXPECT_EQ(w->CloseMode(), 1);
  EXPECT_TRUE(Shown("text_fail_retry"));
  EXPECT_FALSE(w->WorkerThreads()[1]->Valid()) << "the retry started inside the box";
  EXPECT_TRUE(w->HasTimer(ui::TIMER_AUTO_START));

  // The retry runs the install from the running page, with its slides; a close asks again.
  ASSERT_TRUE(kit::PumpUntil([&] { return w->WorkerThreads()[1]->Valid(); }, 10000));
  EXPECT_TRUE(w->IsRetried());
  EXPECT_TRUE(On(ui::kRunningPage));
  EXPECT_EQ(w->CloseMode(), 2);
  EXPECT_TRUE(w->HasTimer(ui::TIMER_SLIDE));
  ASSERT_TRUE(kit::PumpUntil([&] { return OnFinishPage(); }, 120000));
  EXPECT_FALSE(Shown("text_fail_retry"));
  EXPECT_TRUE(fs::exists(services.env.Path("program") + "/FlowProduct/bin/" + kExe));
}

TEST_F(MainWindowTest, ClosingUploadsTheLogWhenTheDownloadInformationAsksForIt) {
  std::string answer = ServiceAnswer(PackageUrl(), services.signedPkg.md5);
  answer.replace(answer.find("<Downloader_config>0<"), 21, "<Downloader_config>2<");
  ASSERT_TRUE(services.config.Control(JsonObject{{"answer", answer}}));
  setenv(platform::env::kLogUploadUrl, services.alerts.BaseUrl().c_str(), 1);
  auto isUpload = [](const vqtest::ServerRequest& r) {
    return r.method == "POST" && r.path == "/v1/productLogUpload";
  };
  const size_t before = services.alerts.WaitForRequests(0, 0s, isUpload).size();
  // As the process entry publishes it: the packager finds the working folder from it.
  CSingleUserLog::GetInstance()->SetDownloadUrl(PackageUrl());
  Open();
  ASSERT_EQ(CSingleUserLog::GetInstance()->GetDownloaderConfig(), 2);
  const std::string logName =
      fs::path(CSingleUserLog::GetInstance()->GetLogFilePath()).filename().string();
  w->Close(0);  // on the setup page: reason close01
  ASSERT_TRUE(kit::PumpUntil([&] { return !w->IsWindow(); }, 30000));
  const auto uploads = services.alerts.WaitForRequests(before + 1, 30s, isUpload);
  ASSERT_EQ(uploads.size(), before + 1);
  const std::string& body = uploads.back().body;
  EXPECT_NE(body.find("PK\x03\x04"), std::string::npos) << "a ZIP archive";
  EXPECT_NE(body.find(logName), std::string::npos) << "the log is in it";
  EXPECT_NE(body.find("close01"), std::string::npos) << "the close reason is the catalogue";
  CSingleUserLog::GetInstance()->SetDownloaderConfig(0);
  CSingleUserLog::GetInstance()->SetDownloadUrl("");
  unsetenv(platform::env::kLogUploadUrl);
}

TEST_F(MainWindowTest, AutoRunInstallsByItself) {
  vqtest::WriteFile(services.env.Path("bin/vq_downloader.cfg"), "[Settings]\nAutoRun=1\n");
  Open();
  EXPECT_TRUE(w->HasTimer(ui::TIMER_AUTO_INSTALL));
  ASSERT_TRUE(kit::PumpUntil([&] { return OnFinishPage(); }, 120000));
  EXPECT_TRUE(fs::exists(services.env.Path("program") + "/FlowProduct/bin/" + kExe));
}

TEST_F(MainWindowTest, TryAgainAfterAFailedDownload) {
  ASSERT_TRUE(services.packages.Control(JsonObject{{"head_status", 404}}));
  BoxAnswerer confirm("btn_yes");  // the server-connection box
  Open();
  const Marks from = Delivered();
  ASSERT_TRUE(w->ClickControl("install_btn"));
  ASSERT_TRUE(kit::PumpUntil([&] { return OnFinishPage(); }, 120000));
  ASSERT_TRUE(Shown("text_fail_retry"));
  EXPECT_EQ(Text("start_app"), Say("install_page", "retry_btn"));
  for (ThreadHandle* t : w->WorkerThreads()) t->WaitFor(30000);

  ASSERT_TRUE(services.packages.Control(JsonObject{{"head_status", 200}}));
  ASSERT_TRUE(w->ClickControl("start_app"));
  EXPECT_TRUE(w->IsRetried());
  EXPECT_TRUE(On(ui::kRunningPage));
  ASSERT_TRUE(kit::PumpUntil([&] { return OnFinishPage() && !Shown("text_fail_retry"); }, 120000));
  EXPECT_TRUE(fs::exists(services.env.Path("program") + "/FlowProduct/bin/" + kExe));

  const Marks to = Delivered();
  const std::vector<Hit> hits = Ga4Hits(from.collector, to.collector);
  EXPECT_EQ(Labels(hits, "8.DownFail"), std::vector<std::string>{"First"});
  EXPECT_EQ(Labels(hits, "8-1.ClickTryAgain"), std::vector<std::string>{"First"});
  EXPECT_EQ(confirm.Answered(), 1);
}

}  // namespace

// ThreadSanitizer: pango hands font matching to a helper thread and waits for it with GLib's
// futex-based locks, which TSan cannot see (as in the other window tests).
extern "C" const char* __tsan_default_suppressions() {
  // The sanitizer's runtime looks this function up by its name, hence the C linkage. Each line of
  // the text is one suppression, matched against the libraries in a report's call stacks.
  return "race:libfontconfig.so\n"
         "race:libpangoft2-1.0.so\n";
}
