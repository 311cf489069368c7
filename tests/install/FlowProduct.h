// The test product of the install-flow tests: its names, the configuration embedded in its
// installer (the main window's invisible labels) and the configuration service's answer for it.
#pragma once

#include <string>

#include "config/LayoutTextSource.h"
#include "settings/ScrambledStrings.h"

namespace install_test {

// Its embedded Extra_download_url is a CDN address (never downloaded), whose last segment names
// the download folder ("FlowProduct_setup") and the package file ("FlowProduct_setup_1.0.0.1.exe").
inline constexpr const char* kProduct = "FlowProduct";
inline constexpr const char* kVersion = "1.0.0.1";
inline constexpr const char* kExe = "testproduct";
inline constexpr const char* kDownloaderId = "127";
inline constexpr const char* kExtraUrl = "https://cdn.flow.example/pkg/FlowProduct_setup.exe";
inline constexpr const char* kServedName = "FlowProduct_setup.exe";
inline constexpr const char* kPageSpanish = "https://www.flow.example/es/producto";
inline constexpr const char* kPageEnglish = "https://www.flow.example/en/product";
inline constexpr int kSpanish = 3;  // UiLanguage index; installer code "es"

// The embedded configuration (the main window's invisible labels).
inline LayoutTextTable EmbeddedLabels(const std::string& downloadUrl, const std::string& md5) {
  return LayoutTextTable({{"Downloader_id", kDownloaderId},
                          {"Software_id", "0"},
                          {"Site_id", "61"},
                          {"Language_id", "1033"},
                          {"Software_name", kProduct},
                          {"Software_version", kVersion},
                          {GetProcessNameKey(), kExe},
                          {"Install_url", ""},
                          {"Download_url", downloadUrl},
                          {"Extra_download_url", kExtraUrl},
                          {"Md5", md5},
                          {"Filesize", ""},
                          {"Md5_extra", ""},
                          {"NeedStart_flag", "1"},
                          {"admin_flag", "1"},
                          {"MainPid", "2739"},
                          {"InstallTimeout", "600"},
                          {"product_url_english", kPageEnglish},
                          {"product_url_spanish", kPageSpanish}});
}

// A configuration-service answer.
inline std::string ServiceAnswer(const std::string& downloadUrl, const std::string& md5,
                                 const std::string& extraUrl = kExtraUrl) {
  return "<Downloader><Downloader_id>127</Downloader_id><Site_id>61</Site_id>"
         "<Software_name>FlowProduct</Software_name><Software_version>1.0.0.1</Software_version>"
         "<" +
         GetProcessNameKey() + ">testproduct</" + GetProcessNameKey() +
         ">"
         "<Download_url>" +
         downloadUrl +
         "</Download_url>"
         "<Extra_download_url>" +
         extraUrl +
         "</Extra_download_url>"
         "<Md5>" +
         md5 +
         "</Md5><Downloader_type>2</Downloader_type>"
         "<Downloader_config>0</Downloader_config></Downloader>";
}

}  // namespace install_test
