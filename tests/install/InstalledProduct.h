// What the test installer package leaves in the install folder: installer.ini records the
// switches the installer was given ("key=value" lines).
#pragma once

#include <fstream>
#include <map>
#include <string>

namespace install_test {

// The "key=value" lines of an installed product's installer.ini; empty when it is missing.
inline std::map<std::string, std::string> ReadInstallerIni(const std::string& installDir) {
  std::map<std::string, std::string> out;
  std::ifstream in(installDir + "/installer.ini");
  for (std::string line; std::getline(in, line);) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return out;
}

}  // namespace install_test
