// Fonts of the kit: the font table a layout defines, and the one pango context every window and
// both hosts draw with (explicit cairo font options and pixel sizes, so a window and its offscreen
// rendering match). Face names the layouts use on other systems ("Microsoft YaHei", "Meiryo UI",
// "Times New Roman", "batang") reach installed fonts through fontconfig aliases loaded before
// pango's first use. Main thread only.
#pragma once

#include <string>
#include <string_view>

typedef struct _PangoContext PangoContext;
typedef struct _PangoFontDescription PangoFontDescription;

namespace kit {

struct FontSpec {
  std::string family;  // one face or a comma-separated list, never parsed as a style string
  int size = 12;       // pixels (em height)
  bool bold = false;
  bool italic = false;
  bool underline = false;
};

class FontSystem {
 public:
  // Loads a fontconfig configuration (aliases) from memory. Effective for font maps created
  // afterwards; call before the first window draws text. Returns false when it does not parse.
  // The load itself (after fontconfig's own configuration and caches) finishes on a thread of
  // its own while the caller goes on, until Ready. That thread reads the environment (fontconfig
  // does), so nothing may change the environment (setenv) before Ready.
  static bool LoadFontConfig(std::string_view xml);
  // Waits until the configurations given to LoadFontConfig are loaded: before anything else
  // uses fontconfig (the kit's pango context does so itself; GTK's widgets need it first).
  static void Ready();
  // The UI language ("ja", "zh-tw", "ar"...), passed to pango so fallback fonts are chosen for
  // that language and CJK text takes the regional glyph forms where such fonts are installed.
  static void SetUiLanguage(const std::string& lang);
  static std::string UiLanguage();

  // The shared context (created on first use with the built-in aliases loaded); `rtl` gives
  // the one whose paragraphs run right to left (mirrored controls).
  static PangoContext* Context(bool rtl = false);
  // Caller owns the result (pango_font_description_free).
  static PangoFontDescription* Describe(const FontSpec& spec);
};

}  // namespace kit
