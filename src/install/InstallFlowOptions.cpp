#include "install/InstallFlowOptions.h"
