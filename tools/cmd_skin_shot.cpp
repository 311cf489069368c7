// vqtool skin-shot [--scale S] SKIN LANGUAGE PAGE OUT.png: draws one page of a skin in one
// language, the way the installer's windows set it up, without a display: a maker sees a
// restyled skin or a new translation in every state before building an installer with it.
// Right-to-left languages are drawn mirrored, as the installer shows them; --scale draws the
// page for a screen with S device pixels per layout pixel (1, 1.5, 2...).
#include <cairo.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>

#include "SkinInput.h"
#include "Subcommand.h"
#include "base/Numbers.h"
#include "kit/Button.h"
#include "kit/Combo.h"
#include "kit/Containers.h"
#include "kit/Progress.h"
#include "kit/ImageCache.h"
#include "kit/Resources.h"
#include "kit/SkinArchive.h"
#include "kit/WindowImplBase.h"
#include "settings/ScrambledStrings.h"
#include "kit/MessageLoop.h"
#include "ui/LanguageFile.h"
#include "ui/MainWindowManifest.h"
#include "ui/MessageBoxWnd.h"
#include "ui/ProductName.h"
#include "ui/ProgressText.h"
#include "ui/SlideStrip.h"
#include "settings/Languages.h"
#include "ui/UiLanguage.h"

namespace {

constexpr int kSkinId = 138;  // the installer's skin resource id

// A window of the skin under test (registered under the installer's resource id).
class PreviewWindow : public kit::WindowImplBase {
 public:
  PreviewWindow(std::string file, int language) : file_(std::move(file)), language_(language) {}
  int Language() const { return language_; }
  std::string GetWindowClassName() const override { return "VQ_SkinPreview"; }
  std::string GetSkinFolder() override { return "skin\\"; }
  std::string GetSkinFile() override { return file_; }
  int GetResourceID() const override { return kSkinId; }

  void SetText(const std::string& name, const std::string& text) {
    if (kit::Control* c = FindControl(name)) c->SetText(text);
  }
  void Show(const std::string& name, bool shown) {
    if (kit::Control* c = FindControl(name)) c->SetVisible(shown);
  }
  void Select(const ui::WindowPage& page) {
    if (auto* t = FindControl<kit::TabLayout>(std::string(page.tab))) t->SelectItem(page.index);
  }

 private:
  std::string file_;
  int language_;
};

// The language named by its report code ("de", "zh-cn") or its number; -1 when unknown.
int ParseLanguage(const std::string& text) {
  for (int i = 0; i < settings::LanguageCount(); ++i)
    if (settings::LanguageReportCode(i) == text) return i;
  std::optional<int> n = base::ParseInt<int>(text);
  return n && *n >= 0 && *n < settings::LanguageCount() ? *n : -1;
}

std::string Format(const std::string& templ, double value) {
  return ui::FormatNumberTemplate(templ, value).value_or(templ);
}

struct Page {
  const char* layout;
  int height;    // 0: the layout's
  int box = -1;  // a message box kind: drawn by the installer's message box instead
  // Sets the window up as the installer shows this page; `say` reads a text of the language.
  std::function<void(PreviewWindow&, const ui::LanguageFormats&,
                     const std::function<std::string(const char*, const char*)>&)>
      setUp;
  // Drawn as a screen without a compositor shows a transparent window: its opaque card.
  bool opaque = false;
};

void ShowFinish(PreviewWindow& w, bool failed,
                const std::function<std::string(const char*, const char*)>& say) {
  w.Select(ui::kFinishForm);
  if (kit::Control* bg = w.FindControl("backgroudlayout"))
    bg->SetBkImage("skin\\backgroud_complete.png");
  w.SetText("start_app", say("install_page", failed ? "retry_btn" : "start_app"));
  for (const char* name :
       {"text_fail_retry", "text_fail_advice", "img_warning", "text_fail_cause", "text_fail_log"})
    w.Show(name, failed);
  w.Show("text_success_title", !failed);
  // A failure the installer names by its cause: here, a server that could not be reached.
  w.SetText("text_fail_cause", say("install_page", "fail_cause_unreachable"));
}

// The running page at 42 % with the given progress text, the first slide with its caption.
void ShowRunning(PreviewWindow& w, const std::string& progressText) {
  w.Select(ui::kRunningPage);
  if (auto* p = w.FindControl<kit::Progress>("install_progress")) p->SetValue(42);
  w.SetText("install_label", progressText);
  kit::ImageCache& images = w.GetPaintManager().Images();
  ui::SlideStripStyle style;
  style.face = ui::SlideCaptionFace(w.Language());
  ui::BuildSlideStrip(images, ui::CountSlideFrames(images), ui::ReadSlideCaptions(w), style);
  if (kit::Control* host = w.FindControl(GetSlideControlName()))
    host->SetBkImage(std::string(ui::kFirstFrameImage));
}

const std::map<std::string, Page>& Pages() {
  static const std::map<std::string, Page> pages = {
      {"setup", {"InstallMainWnd.xml", 360, -1, [](auto&, auto&, auto&) {}}},
      {"settings",
       {"InstallMainWnd.xml", 560, -1,
        [](PreviewWindow& w, const ui::LanguageFormats& f, auto&) {
          w.Select(ui::kSettingsPanel);
          // Options' arrow points up while its panel is open.
          if (auto* options = w.FindControl<kit::Button>("install_setting")) options->SetOpen(true);
          w.SetText(GetInstallPathControlName(), "/opt/" + ui::EmbeddedProductName(kSkinId));
          // The free-space row stays hidden, as in the installer; its texts are filled in.
          w.SetText("space_need", ui::FormatTextTemplate(f.spaceNeed, "").value_or(f.spaceNeed));
          w.SetText("space_free", Format(f.spaceFree, 118.4));
        }}},
      {"licence",
       {"InstallMainWnd.xml", 560, -1,
        [](PreviewWindow& w, auto&, auto&) { w.Select(ui::kLicencePanel); }}},
      {"running",
       {"InstallMainWnd.xml", 360, -1,
        [](PreviewWindow& w, const ui::LanguageFormats& f, auto&) {
          ShowRunning(w, Format(f.progress, 42));
          // 42 % of the bar is 52.5 % of an 80 MiB package, arriving at 2.4 MiB/s.
          ui::ProgressTexts texts;
          ui::ReadProgressTexts(f.texts, texts);
          const int64_t total = int64_t{80} << 20, done = total * 525 / 1000;
          w.SetText("install_detail",
                    ui::FormatNamedTemplate(
                        texts.detail,
                        {{"done", ui::FormatBytes(done, texts, true)},
                         {"total", ui::FormatBytes(total, texts)},
                         {"speed", ui::FormatSpeed(2.4 * 1048576, texts)},
                         {"left", ui::FormatTimeLeft((total - done) / (2.4 * 1048576), texts)}})
                        .value_or(""));
        }}},
      // The same while no data arrives from the download server: the notice takes the place of
      // the detail line.
      {"waiting",
       {"InstallMainWnd.xml", 360, -1,
        [](PreviewWindow& w, const ui::LanguageFormats& f, auto&) {
          ShowRunning(w, Format(f.waiting, 42));
          w.SetText("install_detail", "");
        }}},
      {"finish",
       {"InstallMainWnd.xml", 360, -1,
        [](PreviewWindow& w, auto&, auto& say) { ShowFinish(w, false, say); }}},
      {"failure",
       {"InstallMainWnd.xml", 360, -1,
        [](PreviewWindow& w, auto&, auto& say) { ShowFinish(w, true, say); }}},
      {"message", {"MessageBox.xml", 0, MSG_CANCEL, [](auto&, auto&, auto&) {}}},
      {"message-failure", {"MessageBox.xml", 0, MSG_URL_FAIL, [](auto&, auto&, auto&) {}}},
      {"start", {"transWnd.xml", 0, -1, [](auto&, auto&, auto&) {}}},
      {"start-opaque", {"transWnd.xml", 0, -1, [](auto&, auto&, auto&) {}, true}},
  };
  return pages;
}

std::string PageNames() {
  std::string names;
  for (const auto& [name, page] : Pages()) names += (names.empty() ? "" : "|") + name;
  return names;
}

// "1", "1.5", "2": a scale between 1 and 4 in steps of a quarter; nullopt otherwise.
std::optional<double> ParseScale(const std::string& text) {
  const size_t dot = text.find('.');
  std::optional<int> whole = base::ParseInt<int>(text.substr(0, dot));
  if (!whole) return std::nullopt;
  int quarters = *whole * 4;
  if (dot != std::string::npos) {
    const std::string fraction = text.substr(dot + 1);
    if (fraction == "25") quarters += 1;
    else if (fraction == "5" || fraction == "50") quarters += 2;
    else if (fraction == "75") quarters += 3;
    else if (fraction != "0" && fraction != "00") return std::nullopt;
  }
  if (quarters < 4 || quarters > 16) return std::nullopt;
  return quarters / 4.0;
}

int RunSkinShot(const std::vector<std::string>& given) {
  vqtool::QuietEngine();
  std::vector<std::string> args = given;
  double scale = 1.0;
  if (args.size() >= 2 && args[0] == "--scale") {
    std::optional<double> parsed = ParseScale(args[1]);
    if (!parsed) {
      std::cerr << "vqtool skin-shot: --scale takes 1 to 4 in steps of 0.25, not " << args[1]
                << "\n";
      return vqtool::kExitUsage;
    }
    scale = *parsed;
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.size() != 4) {
    std::cerr << "usage: vqtool skin-shot [--scale S] SKIN_DIR_OR_ZIP LANGUAGE " << PageNames()
              << " OUT.png\n  LANGUAGE: en, ja, zh-cn, es, de, fr, ru, pt, ar, it, zh-tw, ko, "
                 "nl, id, tr, hi, th, my, se, cz (or 0-19)\n";
    return vqtool::kExitUsage;
  }
  const int language = ParseLanguage(args[1]);
  auto page = Pages().find(args[2]);
  if (language < 0 || page == Pages().end()) {
    std::cerr << "vqtool skin-shot: unknown "
              << (language < 0 ? "language " + args[1]
                               : "page " + args[2] + " (" + PageNames() + ")")
              << "\n";
    return vqtool::kExitUsage;
  }

  std::string error;
  const std::optional<std::string> bytes = vqtool::SkinArchiveBytes(args[0], &error);
  if (!bytes ||
      !kit::Resources::RegisterZip(kSkinId, std::vector<uint8_t>(bytes->begin(), bytes->end()))) {
    std::cerr << "vqtool skin-shot: "
              << (bytes ? args[0] + " is neither a folder nor a ZIP archive" : error) << "\n";
    return vqtool::kExitFailed;
  }
  std::shared_ptr<const kit::SkinArchive> skin = kit::Resources::Zip(kSkinId);

  // Message boxes are the installer's own box, drawn as it shows them.
  if (page->second.box >= 0) {
    auto* box = new MessageBoxWnd(static_cast<EnumMsgType>(page->second.box), language);
    if (!box->Create(0, "MSGUIDemo", 0, 0, 0, 0, 452, 190)) {
      std::cerr << "vqtool skin-shot: the message box cannot be built from " << args[0] << "\n";
      return vqtool::kExitFailed;
    }
    const bool saved = box->SaveAsPng(args[3], scale);
    box->Close(2);  // the box deletes itself once its window is gone
    kit::PumpPending();
    if (!saved) {
      std::cerr << "vqtool skin-shot: cannot write " << args[3] << "\n";
      return vqtool::kExitFailed;
    }
    std::cout << args[3] << "\n";
    return vqtool::kExitOk;
  }

  PreviewWindow w(page->second.layout, language);
  if (!w.Create(0, "Preview", 0, 0, 0, 0, 650, 560)) {
    std::cerr << "vqtool skin-shot: " << page->second.layout << " cannot be built from " << args[0]
              << "\n";
    return vqtool::kExitFailed;
  }
  const ui::LanguageFormats formats =
      ui::ApplyLanguageTexts(w.GetPaintManager(), skin, language, /*siteId=*/0);
  if (auto* combo = w.FindControl<kit::Combo>("language_combox")) {
    ui::FillLanguageCombo(*combo);
    combo->SelectItem(language, false);
  }
  auto say = [&](const char* section, const char* key) {
    return ui::LoadLanguageString(skin, section, key, language);
  };
  page->second.setUp(w, formats, say);
  // The product's name, which the windows take from the embedded configuration.
  for (const char* label : {"text_product_name", "version"})
    w.SetText(label, ui::EmbeddedProductName(kSkinId));
  const kit::Size size = w.GetPaintManager().Window().size;
  w.ResizeClient(size.cx, page->second.height > 0 ? page->second.height : size.cy);
  if (page->second.opaque) {
    cairo_surface_t* picture = w.Render(scale);
    cairo_region_destroy(
        kit::paint::MakeOpaque(picture, 0xFFFFFFFF, w.GetPaintManager().Window().border_color));
    const bool written =
        cairo_surface_write_to_png(picture, args[3].c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(picture);
    if (!written) {
      std::cerr << "vqtool skin-shot: cannot write " << args[3] << "\n";
      return vqtool::kExitFailed;
    }
    std::cout << args[3] << "\n";
    return vqtool::kExitOk;
  }
  if (!w.SaveAsPng(args[3], scale)) {
    std::cerr << "vqtool skin-shot: cannot write " << args[3] << "\n";
    return vqtool::kExitFailed;
  }
  std::cout << args[3] << "\n";
  return vqtool::kExitOk;
}

const vqtool::Registration kSkinShot{"skin-shot",
                                     "[--scale S] SKIN_DIR_OR_ZIP LANGUAGE PAGE OUT.png",
                                     "draw one page of a skin in one language", &RunSkinShot};

}  // namespace
