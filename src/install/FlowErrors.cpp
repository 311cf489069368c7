/*
 * Turns a numeric download result into its text code and passes such codes on as analytics events
 * through InstallEvent. The two steps are separate, so a caller converts first and then sends.
 */
#include "install/FlowErrors.h"

#include "install/InstallEvents.h"

const char* DownloadFlowErrorCode(int downloadResult) {
  switch (downloadResult) {
    case 9: return "DL010";   // NETWORK_NOT_ALIVE
    case 10: return "DL011";  // NO_SPEED_TIMEOUT
    case 6: return "DL012";   // GET_CONTENT_LENGTH_FAIL
    case 13: return "DL022";  // TOO_MANY_REDIRECTS
    case 7: return "DL027";   // OPEN_LOCAL_FILE_FAIL
    case 8: return "DL028";   // CREATE_THREADS_EMPTY
    case 11: return "DL029";  // CDN_FAIL
    case 12: return "DL030";  // LENGTH_LESS_THAN_REMOTE
    case 15: return "DL031";  // LOCAL_FILE_INVALID
    default: return "DL017";
  }
}

void SendFlowError(const std::string& code) {
  InstallEvent("Other", "FlowError", code);
}
