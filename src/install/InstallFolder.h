// The install folder and the product's main executable inside it.
#pragma once

#include <string>

// The install folder from the edit box text: the text itself when it already contains the
// product folder name, else the text, "/" and the name.
std::string ComposeInstallDir(const std::string& editText, const std::string& productName);

// The product's main executable: installDir (blanks trimmed at both ends) + "/" + processName
// when that file is accessible; otherwise the first subfolder S, searched depth first in name
// order, for which S + "/" + processName is accessible; "" when there is none or processName
// is empty.
std::string FindMainExePath(const std::string& installDir, const std::string& processName);
