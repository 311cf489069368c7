#include "install/InstallerRun.h"
