#include "install/AlertReport.h"
