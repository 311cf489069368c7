#include "ui/MainWindowManifest.h"

#include <type_traits>

#include "kit/Button.h"
#include "kit/Combo.h"
#include "kit/Containers.h"
#include "kit/Control.h"
#include "kit/Edit.h"
#include "kit/Progress.h"
#include "settings/Languages.h"
#include "settings/ScrambledStrings.h"
#include "ui/InstallUIMainWnd.h"

namespace ui {

namespace {

// The keeper of one member: the control when it is of the member's class, else null.
template <auto Member>
bool Keep(InstallUIMainWnd& window, kit::Control* control) {
  using Pointer = std::remove_reference_t<decltype(window.*Member)>;
  window.*Member = dynamic_cast<Pointer>(control);
  return window.*Member != nullptr;
}

constexpr Need kRequired = Need::kRequired;
constexpr Need kOptional = Need::kOptional;

}  // namespace

std::vector<WindowControl> MainWindowManifest() {
  using W = InstallUIMainWnd;
  std::vector<WindowControl> rows = {
      {"closebtn", "Button", kRequired, kAnyPage, &Keep<&W::m_closeBtn>},
      {"minbtn", "Button", kRequired, kAnyPage, &Keep<&W::m_minBtn>},
      {"main_tablayout", "TabLayout", kRequired, kAnyPage, &Keep<&W::m_mainTab>},
      {GetInstallPathControlName(), "Edit", kRequired, kSettingsPanel, &Keep<&W::m_pathEdit>},
      {"install_progress", "Progress", kRequired, kRunningPage, &Keep<&W::m_progress>},
      {"install_label", "", kRequired, kRunningPage, &Keep<&W::m_progressLabel>},
      {"space_free", "", kRequired, kSettingsPanel, &Keep<&W::m_spaceFree>},
      {"space_need", "", kRequired, kSettingsPanel, &Keep<&W::m_spaceNeed>},
      {"install_setting", "Button", kRequired, kSetupForm, &Keep<&W::m_installSetting>},
      {"license_link", "Text", kRequired, kSetupForm, &Keep<&W::m_licenseLink>},
      {"license_checkbox", "CheckBox", kRequired, kSetupForm, &Keep<&W::m_licenseCheck>},
      {"agree_improvement_checkbox", "CheckBox", kRequired, kSettingsPanel,
       &Keep<&W::m_improvementCheck>},
      {"set_layout", "TabLayout", kRequired, kSettingPage, &Keep<&W::m_setLayout>},
      {"page_layout", "TabLayout", kRequired, kSettingPage, &Keep<&W::m_pageLayout>},
      {"install_btn", "Button", kRequired, kSetupForm, &Keep<&W::m_installBtn>},
      {"license_text", "", kRequired, kLicencePanel, &Keep<&W::m_licenseText>},
      {"license_text_layout", "", kRequired, kLicencePanel, &Keep<&W::m_licenseTextLayout>},
      {"language_combox", "Combo", kRequired, kSettingsPanel, &Keep<&W::m_languageCombo>},
      {"select_language_text", "", kRequired, kSettingsPanel},
      {"install_path_text", "", kRequired, kSettingsPanel},
      {"browser_btn", "Button", kRequired, kSettingsPanel},
      {GetSlideControlName(), "", kRequired, kRunningPage, &Keep<&W::m_slideHost>},
      {"backgroudlayout", "", kRequired, kSettingPage, &Keep<&W::m_backgroundLayout>},
      {"text_fail_retry", "", kRequired, kSettingPage, &Keep<&W::m_failRetry>},
      {"text_fail_advice", "Text", kRequired, kFinishForm, &Keep<&W::m_failAdvice>},
      {"img_warning", "", kRequired, kFinishForm, &Keep<&W::m_warningIcon>},
      {"start_app", "Button", kRequired, kFinishForm, &Keep<&W::m_startApp>},
      {"text_startshortcut", "", kRequired, kFinishForm, &Keep<&W::m_startShortcut>},
      // Found by name where they are used: the product name, the slide dots, the texts the
      // language file fills in and the controls a layout may leave out.
      {"text_product_name", "", kRequired, kAnyPage},
      {"image_play_option1", "Option", kRequired, kRunningPage},
      {"install_minbtn", "Button", kRequired, kRunningPage},
      {"agree_improvement", "", kRequired, kSettingsPanel},
      {"anima_text_1", "", kRequired, kAnyPage},
      {"anima_text_2", "", kRequired, kAnyPage},
      {"anima_text_3", "", kRequired, kAnyPage},
      {"anima_text_4", "", kRequired, kAnyPage},
      {"anima_text_5", "", kRequired, kAnyPage},
      {"finish_label", "", kOptional, kAnyPage},
      // What a skin may add: the running page's detail line, the finish page's cause of a
      // failure, its log link and its success headline.
      {"install_detail", "", kOptional, kRunningPage, &Keep<&W::m_progressDetail>},
      {"text_fail_cause", "", kOptional, kSettingPage, &Keep<&W::m_failCause>},
      {"text_fail_log", "Text", kOptional, kFinishForm, &Keep<&W::m_failLog>},
      {"text_success_title", "", kOptional, kSettingPage, &Keep<&W::m_successTitle>},
      {"install_closebtn", "Button", kOptional, kAnyPage},
  };
  for (const settings::LanguageRow& row : settings::Languages())
    rows.push_back({std::string(row.licenceControl), "RichEdit", kRequired, kAnyPage});
  return rows;
}

}  // namespace ui
