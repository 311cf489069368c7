// The logger's storage for test binaries built without the program's logging library.
#include <easylogging++.h>

INITIALIZE_EASYLOGGINGPP
