#include "install/InstallFolder.h"
