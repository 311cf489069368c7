#include "config/UrlKinds.h"

#include <string>

#include "platform/Shell.h"

bool IsCdnUrl(std::string_view text) {
  return text.find("cdn.") != std::string_view::npos || text.find("dl.") != std::string_view::npos;
}

bool IsCdnUrl(std::wstring_view text) {
  return text.find(L"cdn.") != std::wstring_view::npos ||
         text.find(L"dl.") != std::wstring_view::npos;
}

bool IsExeUrl(std::string_view text) {
  return text.size() < 4 || text.substr(text.size() - 4) == ".exe";
}

bool IsUsableDownloadUrl(std::string_view text) {
  return !text.empty() && !IsCdnUrl(text) && platform::IsOpenableUrl(std::string(text));
}
