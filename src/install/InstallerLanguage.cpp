#include "install/InstallerLanguage.h"
