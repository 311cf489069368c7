// Reading the texts of a language file in the skin archive ("language\<file>"): a layout
// fragment whose "install_page" and "message_page" sections hold one label per key. Files are
// read through the kit's layout builder on every call; nothing is cached, so a box or window
// created after a language change reads the new language.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kit {
class SkinArchive;
}

namespace ui {

using LanguageTexts = std::vector<std::pair<std::string, std::string>>;  // key, text

// The keys and texts of one section, in file order; empty when the language is outside 0-19,
// or the file or the section is missing.
LanguageTexts LoadLanguageSection(const std::shared_ptr<const kit::SkinArchive>& skin,
                                  std::string_view section, int language);

// The text of one key; "" when the file, the section or the key is missing.
std::string LoadLanguageString(const std::shared_ptr<const kit::SkinArchive>& skin,
                               std::string_view section, std::string_view key, int language);

}  // namespace ui

namespace kit {
class PaintManager;
}

namespace ui {

// What applying a language leaves for the window to fill in later.
struct LanguageFormats {
  std::string progress;   // install_label: one number, the percentage
  std::string waiting;    // install_label_waiting: the same while no data arrives
  std::string spaceNeed;  // space_need: may hold no number
  std::string spaceFree;  // space_free: one number, the free GiB
  LanguageTexts texts;    // the whole "install_page" section, for the texts set later
};

// The suffix of a key whose text is the tooltip of the control named by the rest of the key
// ("closebtn_tooltip": the close button's tooltip, and so also its accessible name when it has
// no text of its own).
inline constexpr std::string_view kTooltipKeySuffix = "_tooltip";

// The text of `key` in a section's texts; "" when it is not there.
std::string FindText(const LanguageTexts& texts, std::string_view key);

// Gives the main window's controls the texts of a language: the language's licence control
// text goes to "license_text" and the licence height to "license_text_layout"; every key of the
// "install_page" section that names a control becomes that control's text, and every key
// "<control>_tooltip" that control's tooltip (the progress, need and free-space templates and
// the whole section are returned as well); "install_setting" and "license_link" are shown. A
// missing file or section leaves every text as it was. The window is mirrored for a right-to-left
// language and laid out left to right for any other.
LanguageFormats ApplyLanguageTexts(kit::PaintManager& window,
                                   const std::shared_ptr<const kit::SkinArchive>& skin,
                                   int language, int siteId);

// `text` with its one printf number conversion (%f, %.1f, %0.f, %e, %g ...) filled with `value`
// and each "%%" as "%"; nullopt when the template holds another conversion, more than one, or a
// lone "%" (a skin's text is never handed to printf as a format).
std::optional<std::string> FormatNumberTemplate(std::string_view text, double value);

// `text` with at most one "%s" replaced by `value` and each "%%" as "%"; nullopt for any other
// conversion or a lone "%".
std::optional<std::string> FormatTextTemplate(std::string_view text, std::string_view value);

}  // namespace ui
