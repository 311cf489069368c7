// The logging library's one global storage. It lives in the same static library as the
// logging code itself, so every binary that logs gets exactly one copy, whatever it links.
#include <easylogging++.h>

INITIALIZE_EASYLOGGINGPP
