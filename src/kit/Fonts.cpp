#include "kit/Fonts.h"

#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>

#include <string>
#include <system_error>
#include <thread>

#include "logging/Logging.h"

namespace kit {
namespace {

// Faces named by skins made on other systems, mapped to fonts a Linux desktop carries.
constexpr const char* kBuiltInAliases = R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig>
  <alias binding="same"><family>Microsoft YaHei</family>
    <prefer><family>Noto Sans CJK SC</family><family>WenQuanYi Micro Hei</family><family>Noto Sans</family><family>DejaVu Sans</family></prefer>
    <default><family>sans-serif</family></default></alias>
  <alias binding="same"><family>Meiryo UI</family>
    <prefer><family>Noto Sans CJK JP</family><family>IPAGothic</family><family>WenQuanYi Micro Hei</family><family>DejaVu Sans</family></prefer>
    <default><family>sans-serif</family></default></alias>
  <alias binding="same"><family>Meiryo</family>
    <prefer><family>Noto Sans CJK JP</family><family>WenQuanYi Micro Hei</family></prefer>
    <default><family>sans-serif</family></default></alias>
  <alias binding="same"><family>batang</family>
    <prefer><family>Noto Serif CJK KR</family><family>Noto Sans CJK KR</family><family>UnBatang</family><family>NanumMyeongjo</family><family>WenQuanYi Micro Hei</family></prefer>
    <default><family>serif</family></default></alias>
  <alias binding="same"><family>Times New Roman</family>
    <prefer><family>Liberation Serif</family><family>Tinos</family><family>DejaVu Serif</family><family>Noto Serif</family></prefer>
    <default><family>serif</family></default></alias>
  <alias binding="same"><family>Arial</family>
    <prefer><family>Liberation Sans</family><family>Arimo</family><family>DejaVu Sans</family></prefer>
    <default><family>sans-serif</family></default></alias>
  <alias binding="same"><family>Tahoma</family>
    <prefer><family>DejaVu Sans</family></prefer><default><family>sans-serif</family></default></alias>
  <alias binding="same"><family>SimSun</family>
    <prefer><family>Noto Serif CJK SC</family><family>WenQuanYi Micro Hei</family></prefer>
    <default><family>serif</family></default></alias>
</fontconfig>
)";

struct State {
  PangoFontMap* map = nullptr;
  PangoContext* ctx = nullptr;
  PangoContext* rtl_ctx = nullptr;
  std::string lang = "en";
  bool aliases = false;
  // Loads fontconfig's own configuration and caches, then a configuration given to
  // LoadFontConfig, while the caller goes on; joined before fontconfig is used (Ready).
  std::thread loader;
  ~State() {
    if (loader.joinable()) loader.join();
  }
};

State& S() {
  static State s;
  return s;
}

// Parses the configuration into the current one (fontconfig's own is loaded first).
void LoadIntoCurrent(const std::string& xml) {
  if (!FcInit()) return;
  FcConfigParseAndLoadFromMemory(FcConfigGetCurrent(),
                                 reinterpret_cast<const FcChar8*>(xml.c_str()), FcFalse);
}

// Tries the built-in aliases once; the flag is set whether or not they load, so a failure is not
// repeated.
void EnsureAliases() {
  if (S().aliases) return;
  S().aliases = true;
  FontSystem::LoadFontConfig(kBuiltInAliases);
}

}  // namespace

bool FontSystem::LoadFontConfig(std::string_view xml) {
  Ready();
  std::string copy(xml);
  // Whether it parses is known at once, from a configuration of its own (cheap: fontconfig's
  // system configuration is not part of it; and only a complaining parse reports an error);
  // the real load, after fontconfig's own start (a few milliseconds of reading its
  // configuration and caches), runs beside the caller until the first use of fontconfig.
  FcConfig* check = FcConfigCreate();
  const bool ok =
      check != nullptr &&
      FcConfigParseAndLoadFromMemory(check, reinterpret_cast<const FcChar8*>(copy.c_str()), FcTrue);
  if (check != nullptr) FcConfigDestroy(check);
  if (!ok) {
    VQ_LOG << " Font configuration does not parse; kept the system's";
    return false;
  }
  if (S().map != nullptr) VQ_LOG << " Font configuration loaded after the first text was drawn";
  try {
    S().loader = std::thread([copy = std::move(copy)] { LoadIntoCurrent(copy); });
  } catch (const std::system_error&) {
    LoadIntoCurrent(copy);
  }
  return true;
}

void FontSystem::Ready() {
  if (S().loader.joinable()) S().loader.join();
}

void FontSystem::SetUiLanguage(const std::string& lang) {
  S().lang = lang.empty() ? "en" : lang;
  for (PangoContext* ctx : {S().ctx, S().rtl_ctx})
    if (ctx != nullptr)
      pango_context_set_language(ctx, pango_language_from_string(S().lang.c_str()));
}

std::string FontSystem::UiLanguage() { return S().lang; }

namespace {

// Font options are fixed here, so both directions get the same rendering settings.
PangoContext* NewContext(PangoFontMap* map, PangoDirection direction) {
  PangoContext* ctx = pango_font_map_create_context(map);
  cairo_font_options_t* opts = cairo_font_options_create();
  cairo_font_options_set_antialias(opts, CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_hint_style(opts, CAIRO_HINT_STYLE_SLIGHT);
  // Without metric hinting, glyph advances are not rounded to whole pixels.
  cairo_font_options_set_hint_metrics(opts, CAIRO_HINT_METRICS_OFF);
  pango_cairo_context_set_font_options(ctx, opts);
  // Pango keeps its own copy of the options.
  cairo_font_options_destroy(opts);
  pango_cairo_context_set_resolution(ctx, 96.0);
  pango_context_set_language(ctx, pango_language_from_string(S().lang.c_str()));
  pango_context_set_base_dir(ctx, direction);
  return ctx;
}

}  // namespace

PangoContext* FontSystem::Context(bool rtl) {
  State& s = S();
  if (s.map == nullptr) {
    Ready();
    EnsureAliases();
    Ready();
    s.map = pango_cairo_font_map_new();
  }
  PangoContext*& ctx = rtl ? s.rtl_ctx : s.ctx;
  if (ctx == nullptr) ctx = NewContext(s.map, rtl ? PANGO_DIRECTION_RTL : PANGO_DIRECTION_WEAK_LTR);
  return ctx;
}

PangoFontDescription* FontSystem::Describe(const FontSpec& spec) {
  PangoFontDescription* d = pango_font_description_new();
  // Set through the family setter, so a word such as "Bold" inside a face name is not taken for a
  // style.
  pango_font_description_set_family(d, spec.family.empty() ? "sans-serif" : spec.family.c_str());
  // Absolute sizes are device units times PANGO_SCALE (1024) and bypass the context's resolution:
  // 12 pixels become 12288. A size of zero or less counts as 12. Underline has no place in a font
  // description, so spec.underline is not used here.
  pango_font_description_set_absolute_size(
      d, static_cast<double>(spec.size > 0 ? spec.size : 12) * PANGO_SCALE);
  pango_font_description_set_weight(d, spec.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_font_description_set_style(d, spec.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  return d;
}

}  // namespace kit
