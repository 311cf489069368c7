#include "install/PreInstallChecks.h"
