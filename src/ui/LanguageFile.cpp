#include "ui/LanguageFile.h"

#include <cstdio>

#include "kit/PaintManager.h"

#include "kit/Containers.h"
#include "kit/LayoutBuilder.h"
#include "kit/SkinArchive.h"
#include "settings/Languages.h"
#include "ui/UiLanguage.h"

namespace ui {

namespace {

// The section's container below the root of the language file, or null.
kit::Container* FindSection(kit::Control* root, std::string_view section) {
  // A section name that belongs to a plain control rather than a container also gives null, so
  // callers test only one condition.
  return root != nullptr ? dynamic_cast<kit::Container*>(root->FindSubControl(section)) : nullptr;
}

std::unique_ptr<kit::Control> BuildLanguage(const std::shared_ptr<const kit::SkinArchive>& skin,
                                            int language) {
  const std::string file = LanguageFileName(language);
  if (!skin || file.empty()) return nullptr;
  return kit::LayoutBuilder::BuildDetached(skin, file);
}

}  // namespace

std::string FindText(const LanguageTexts& texts, std::string_view key) {
  for (const auto& [name, text] : texts)
    if (name == key) return text;
  return {};
}

// Keeps the file's order and any duplicate names. A missing archive, language file or section
// gives an empty list, not an error.
LanguageTexts LoadLanguageSection(const std::shared_ptr<const kit::SkinArchive>& skin,
                                  std::string_view section, int language) {
  LanguageTexts texts;
  std::unique_ptr<kit::Control> root = BuildLanguage(skin, language);
  kit::Container* part = FindSection(root.get(), section);
  for (int i = 0; part != nullptr && i < part->GetCount(); ++i) {
    const kit::Control* label = part->GetItemAt(i);
    texts.emplace_back(label->GetName(), label->GetText());
  }
  return texts;
}

// Builds the whole file again on each call. An empty result can mean a missing file, section or
// key, or a label without text.
std::string LoadLanguageString(const std::shared_ptr<const kit::SkinArchive>& skin,
                               std::string_view section, std::string_view key, int language) {
  std::unique_ptr<kit::Control> root = BuildLanguage(skin, language);
  kit::Container* part = FindSection(root.get(), section);
  kit::Control* label = part != nullptr ? part->FindSubControl(key) : nullptr;
  return label != nullptr ? label->GetText() : std::string();
}

}  // namespace ui

namespace ui {

namespace {

// One printf conversion at text[at] == '%': its length and its conversion letter; 0 when it is
// not a complete conversion of the allowed shape (flags, width, precision, letter).
size_t ConversionLength(std::string_view text, size_t at, char& letter) {
  size_t i = at + 1;
  while (i < text.size() && std::string_view("-+ #0").find(text[i]) != std::string_view::npos) ++i;
  // Width and precision of at most two digits each: enough for any text, never a huge field.
  auto digits = [&] {
    size_t n = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++n;
    // An empty run passes, so width and precision stay optional; "%100f" has three digits and is
    // refused.
    return n <= 2;
  };
  if (!digits()) return 0;
  if (i < text.size() && text[i] == '.') {
    ++i;
    if (!digits()) return 0;
  }
  // A template that ends inside a conversion, such as "%" or "%.1", is refused here before the
  // letter is read.
  if (i >= text.size()) return 0;
  letter = text[i];
  // For "%.1f GB" with at = 0, i stops at 3 on the "f", so the length is 4.
  return i + 1 - at;
}

// Splits a template around its conversions: calls `literal` for plain text (with "%%" as "%")
// and `conversion` for each conversion; false when a "%" starts nothing valid.
template <class Literal, class Conversion>
bool WalkTemplate(std::string_view text, Literal literal, Conversion conversion) {
  size_t start = 0;
  // "100%% of %s" yields the literals "100", "%" and " of ", then the conversion "%s", then an
  // empty literal.
  for (size_t at = text.find('%'); at != std::string_view::npos; at = text.find('%', start)) {
    literal(text.substr(start, at - start));
    if (at + 1 < text.size() && text[at + 1] == '%') {
      literal("%");
      start = at + 2;
      continue;
    }
    char letter = 0;
    const size_t length = ConversionLength(text, at, letter);
    if (length == 0 || !conversion(text.substr(at, length), letter)) return false;
    start = at + length;
  }
  literal(text.substr(start));
  return true;
}

}  // namespace

std::optional<std::string> FormatNumberTemplate(std::string_view text, double value) {
  std::string out;
  int conversions = 0;
  const bool ok = WalkTemplate(
      text, [&](std::string_view plain) { out += plain; },
      [&](std::string_view spec, char letter) {
        // snprintf gets a single double, so another letter or a second conversion must be refused
        // before the call.
        if (std::string_view("fFeEgG").find(letter) == std::string_view::npos || ++conversions > 1)
          return false;
        // The conversion is checked above: flags, width, precision and a float letter only.
        char buffer[512];
        // The view is not null-terminated at the end of the conversion, so snprintf needs a copy.
        const std::string format(spec);
        std::snprintf(buffer, sizeof buffer, format.c_str(), value);
        out += buffer;
        return true;
      });
  // A template without a number is refused too; the text variant below accepts one without "%s".
  if (!ok || conversions != 1) return std::nullopt;
  return out;
}

std::optional<std::string> FormatTextTemplate(std::string_view text, std::string_view value) {
  std::string out;
  int conversions = 0;
  const bool ok = WalkTemplate(
      text, [&](std::string_view plain) { out += plain; },
      [&](std::string_view spec, char letter) {
        if (spec != "%s" || letter != 's' || ++conversions > 1) return false;
        out += value;
        return true;
      });
  if (!ok) return std::nullopt;
  return out;
}

LanguageFormats ApplyLanguageTexts(kit::PaintManager& window,
                                   const std::shared_ptr<const kit::SkinArchive>& skin,
                                   int language, int siteId) {
  LanguageFormats formats;
  const settings::LanguageRow* row = settings::FindLanguage(language);
  if (kit::Control* licence = row ? window.FindControl(row->licenceControl) : nullptr) {
    if (kit::Control* text = window.FindControl("license_text")) text->SetText(licence->GetText());
    if (kit::Control* panel = window.FindControl("license_text_layout"))
      panel->SetFixedHeight(LicenceHeight(language, siteId));
  }
  const LanguageTexts texts = LoadLanguageSection(skin, kInstallPageSection, language);
  for (auto it = texts.rbegin(); it != texts.rend(); ++it) {
    const auto& [key, text] = *it;
    if (key == "install_label") formats.progress = text;
    else if (key == "install_label_waiting") formats.waiting = text;
    else if (key == "space_need") formats.spaceNeed = text;
    else if (key == "space_free") formats.spaceFree = text;
    if (kit::Control* c = window.FindControl(key)) c->SetText(text);
    if (key.ends_with(kTooltipKeySuffix)) {
      const std::string_view control =
          std::string_view(key).substr(0, key.size() - kTooltipKeySuffix.size());
      if (kit::Control* c = window.FindControl(control)) c->SetToolTip(text);
    }
  }
  formats.texts = texts;
  for (const char* name : {"install_setting", "license_link"}) {
    if (kit::Control* c = window.FindControl(name)) c->SetVisible(true);
  }
  window.SetRightToLeft(settings::IsRightToLeftLanguage(language));
  return formats;
}

}  // namespace ui
