/*
 * Forms the install folder from the edit box text and finds the main executable, trying the folder
 * itself before its subfolders.
 */
#include "install/InstallFolder.h"

#include <filesystem>
#include <system_error>

#include "device/DeviceFacts.h"

std::string ComposeInstallDir(const std::string& editText, const std::string& productName) {
  // The name counts anywhere in the text: for product Foo, /opt/Foobar stays as it is, while /opt
  // becomes /opt/Foo.
  if (editText.find(productName) != std::string::npos) return editText;
  return editText + "/" + productName;
}

namespace {

std::string TrimBlanks(const std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

}  // namespace

std::string FindMainExePath(const std::string& installDir, const std::string& processName) {
  if (processName.empty()) return "";
  const std::string folder = TrimBlanks(installDir);
  const std::string direct = folder + "/" + processName;
  std::error_code ec;
  if (std::filesystem::exists(direct, ec)) return direct;
  return FindInSubfolders(folder, processName);
}
