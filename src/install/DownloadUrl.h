// Choice of the download address: the first origin (non-CDN) address of the configuration's
// URL list, and the fallback for a legacy-Windows package that the server does not have.
#pragma once

#include <string>
#include <vector>

class ILayoutTextSource;

// The URL to download: the first URL of the list that is a usable download address (an http(s)
// URL that is not a CDN address); "" when there is none. Logs whether the CDN is forbidden for the
// product (request counter of softwareName), the URL used, or the failure.
std::string checkRemotePath(const std::vector<std::string>& urls, const std::string& softwareName);

// Legacy-Windows package check: only for a system version number below 10 and a URL containing
// "_qbwin.exe". A header probe of the URL; when the server answers 404, the URL becomes the
// embedded Download_url, else the embedded Extra_download_url, whichever is first usable
// (IsUsableDownloadUrl); with neither the URL stays. Returns the URL to use.
std::string CheckLegacyPackageUrl(const std::string& url, const ILayoutTextSource& layout,
                                  float osVersionNumber);
