#include "config/UrlKinds.h"

#include <string>

#include "platform/Shell.h"

bool IsExeUrl(std::string_view text) {
  return text.size() < 4 || text.substr(text.size() - 4) == ".exe";
}

bool IsUsableDownloadUrl(std::string_view text) {
  return !text.empty() && !IsCdnUrl(text) && platform::IsOpenableUrl(std::string(text));
}
