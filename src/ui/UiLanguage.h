// What the window derives from the language registry (settings/Languages.h): the archive entry
// of a language file and the licence panel's height; and the keys every language file carries.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "settings/Languages.h"

namespace kit {
class Combo;
}

namespace ui {

// The item index of the language combo is the registry's row index.
using settings::UiLanguage;
using enum settings::UiLanguage;

// The archive entry of a language file: "language\\" + file. "" outside the registry.
std::string LanguageFileName(int language);

// Licence panel height: the registry's, 2070 for simplified Chinese at six site ids, 1935 for a
// language outside the registry.
int LicenceHeight(int language, int siteId);

// The language combo lists the registry's rows. A combo without items gets one item per row
// (the combo text, its tooltip the text without the leading space, styled by the window's
// defaults for ListLabelElement); a combo whose layout lists its own items (to hide some) keeps
// them, and the skin check holds them to the registry.
void FillLanguageCombo(kit::Combo& combo);

// The two sections of a language file and their keys, in file order.
inline constexpr std::string_view kInstallPageSection = "install_page";
inline constexpr std::string_view kMessagePageSection = "message_page";
inline constexpr std::array<std::string_view, 50> kInstallPageKeys = {
    "select_language_text",
    "install_btn",
    "install_setting",
    "license_link",
    "browser_btn",
    "space_need",
    "space_free",
    "install_label",
    "install_label_waiting",
    "install_path_text",
    "install_minbtn",
    "install_closebtn",
    "finish_label",
    "start_app",
    "agree_improvement",
    "extra_text",
    "text_fail_retry",
    "retry_btn",
    "text_fail_advice",
    "anima_text_1",
    "anima_text_2",
    "anima_text_3",
    "anima_text_4",
    "anima_text_5",
    "install_detail",
    "install_detail_size",
    "install_detail_verify",
    "install_detail_installer",
    "unit_kb",
    "unit_mb",
    "unit_gb",
    "unit_speed",
    "unit_seconds",
    "unit_minutes",
    "unit_hours",
    "number_decimal",
    "text_success_title",
    "text_fail_log",
    "fail_cause_server",
    "fail_cause_unreachable",
    "fail_cause_certificate",
    "fail_cause_disk",
    "fail_cause_package",
    "fail_cause_installer",
    "closebtn_tooltip",
    "minbtn_tooltip",
    "license_checkbox_tooltip",
    "install_btn_hint",
    "folder_chooser_title",
    "folder_chooser_select",
};
inline constexpr std::array<std::string_view, 29> kMessagePageKeys = {"ClickShortcutToLaunchText",
                                                                      "FinshDesText",
                                                                      "FinshQueText",
                                                                      "ReplaceDesText",
                                                                      "ReplaceQueText",
                                                                      "CancelDesText",
                                                                      "CancelQueText",
                                                                      "AppExistDesText",
                                                                      "AppExistQueText",
                                                                      "PathErrorDesText",
                                                                      "PathErrorQueText",
                                                                      "YesText",
                                                                      "NoText",
                                                                      "ReplaceText",
                                                                      "CancelText",
                                                                      "InstallRunTimeOutDesText",
                                                                      "InstallRunTimeOutQueText",
                                                                      "MD5FailDesText",
                                                                      "MD5FailQueText",
                                                                      "UrlFailDexText",
                                                                      "UrlFailQueText",
                                                                      "InternetFailDesText",
                                                                      "InternetFailQueText",
                                                                      "InternetTimeoutDesText",
                                                                      "InternetTimeoutQueText",
                                                                      "ConfirmText",
                                                                      "NoEnoughSpaceDesText",
                                                                      "OkButtonText",
                                                                      "NotSupportSystemDesText"};

// Placeholders the window formats: the progress percentage and the free space in GiB.
inline constexpr std::string_view kProgressPlaceholder = "%0.f%%";
inline constexpr std::string_view kFreeSpacePlaceholder = "%.1f";

}  // namespace ui
