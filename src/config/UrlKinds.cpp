/*
 * Classifies package addresses by their text alone and cuts the package stem out of them.
 */
#include "config/UrlKinds.h"

#include <string>

#include "platform/Shell.h"

bool IsExeUrl(std::string_view text) {
  // The length test comes first so that size() - 4 cannot wrap around.
  return text.size() < 4 || text.substr(text.size() - 4) == ".exe";
}

bool IsUsableDownloadUrl(std::string_view text) {
  return !text.empty() && !IsCdnUrl(text) && platform::IsOpenableUrl(std::string(text));
}

std::optional<std::string> PackageStemOfUrl(std::string_view url) {
  const size_t slash = url.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const size_t dot = url.find('.', slash);
  if (dot == std::string_view::npos) return std::nullopt;
  // For "a/b.c" the slash is at 1 and the dot at 3, giving "b".
  return std::string(url.substr(slash + 1, dot - slash - 1));
}
