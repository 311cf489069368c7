#include "install/FlowErrors.h"
