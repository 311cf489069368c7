/*
 * Looks language ids up in the settings registry to get an archive entry name and a panel height,
 * each with a fallback for an unknown id, and fills a combo from the same rows in registry order.
 */
#include "ui/UiLanguage.h"

#include <algorithm>
#include <iterator>
#include <memory>

#include "kit/Combo.h"
#include "kit/LayoutBuilder.h"
#include "kit/PaintManager.h"

namespace ui {

std::string LanguageFileName(int language) {
  const settings::LanguageRow* row = settings::FindLanguage(language);
  return row != nullptr ? "language\\" + std::string(row->file) : std::string();
}

int LicenceHeight(int language, int siteId) {
  const settings::LanguageRow* row = settings::FindLanguage(language);
  if (row == nullptr) return 1935;
  // Reached only with a registry row, so the site list never replaces the 1935 fallback.
  if (language == UILANG_CHINESE) {
    constexpr int kTallSites[] = {54, 93, 118, 127, 133, 290};
    if (std::find(std::begin(kTallSites), std::end(kTallSites), siteId) != std::end(kTallSites))
      return 2070;
  }
  return row->licenceHeight;
}

void FillLanguageCombo(kit::Combo& combo) {
  if (combo.GetCount() > 0) return;
  const kit::PaintManager* manager = combo.GetManager();
  for (const settings::LanguageRow& row : settings::Languages()) {
    std::unique_ptr<kit::Control> item = kit::LayoutBuilder::CreateControl("ListLabelElement");
    if (manager != nullptr) {
      if (const kit::AttributeList* defaults = manager->DefaultAttributes("ListLabelElement"))
        for (const auto& [name, value] : *defaults) item->SetAttribute(name, value);
    }
    item->SetText(std::string(row.comboText));
    // A text of spaces alone gives npos, and substr(npos) would throw std::out_of_range, so such a
    // text is kept whole; " abc" gives start 1 and the tooltip "abc".
    const size_t start = row.comboText.find_first_not_of(' ');
    item->SetToolTip(
        std::string(row.comboText.substr(start == std::string_view::npos ? 0 : start)));
    combo.Add(std::move(item));
  }
}

}  // namespace ui
