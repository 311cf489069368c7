#include "install/DownloadUrl.h"

#include "download/CLibcurlTool.h"
#include "install/RequestCounter.h"
#include "config/LayoutTextSource.h"
#include "config/UrlKinds.h"
#include "logging/Logging.h"

std::string checkRemotePath(const std::vector<std::string>& urls, const std::string& softwareName) {
  // The answer is only logged; the loop below does not read it.
  VQ_LOG << " isForbidCDN: " << (IsCdnForbidden(softwareName) ? 1 : 0);
  for (const std::string& url : urls) {
    if (IsUsableDownloadUrl(url)) {
      VQ_LOG << " UrlUsed: " << url;
      return url;
    }
  }
  VQ_LOG << " checkRemotePath fail: " << -1;
  return std::string();
}

std::string CheckLegacyPackageUrl(const std::string& url, const ILayoutTextSource& layout,
                                  float osVersionNumber) {
  if (!(osVersionNumber < 10.0f) || url.find("_qbwin.exe") == std::string::npos) return url;
  long status = 0;
  CURLcode code;
  {
    std::string headers;
    CLibcurlTool tool;
    code = tool.getHeader(url.c_str(), headers, status);
  }
  VQ_LOG << " Curl check win78 link, http code is " << status << ", curl code is "
         << static_cast<int>(code);
  if (status != 404) return url;
  // An empty address is no alternative: it would leave nothing to download.
  for (const char* key : {"Download_url", "Extra_download_url"}) {
    const std::string candidate = layout.LabelText(key);
    if (IsUsableDownloadUrl(candidate)) {
      VQ_LOG << " UrlUsed change to: " << candidate;
      return candidate;
    }
  }
  return url;
}
