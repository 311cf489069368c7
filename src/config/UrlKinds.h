// Rules about package addresses that several parts of the installer share.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/CdnUrl.h"

// A CDN address: the text contains "cdn." or "dl." anywhere (exact case), also inside a longer
// host or file name. The rule itself lives in base, where the download engine shares it.
using base::IsCdnUrl;

// A candidate download address: an http(s) URL (the only kind the download engine fetches and
// the desktop may be asked to open) that is not a CDN address. Empty texts are not usable.
bool IsUsableDownloadUrl(std::string_view text);

// An installer package: the text is shorter than 4 characters or ends in ".exe" (exact case).
bool IsExeUrl(std::string_view text);

// The package's stem: the text after the address's last "/" up to the first "." after it
// ("https://host/dir/Quorbel_Setup.2.exe" -> "Quorbel_Setup"). Nothing when the address has no
// "/" or no "." after it. Names the working and download folders.
std::optional<std::string> PackageStemOfUrl(std::string_view url);
