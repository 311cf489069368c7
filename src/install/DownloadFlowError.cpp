/*
 * Maps a download result to the FlowError that reports it. DownloadFlowErrorCode pairs the same
 * results with text codes, so a new result needs a case in both.
 */
#include "install/DownloadFlowError.h"

#include "download/DownloadTypes.h"

FlowError DownloadFlowError(int downloadResult) {
  switch (downloadResult) {
    case NETWORK_NOT_ALIVE: return FlowError::DL010;
    case NO_SPEED_TIMEOUT: return FlowError::DL011;
    case GET_CONTENT_LENGTH_FAIL: return FlowError::DL012;
    case TOO_MANY_REDIRECTS: return FlowError::DL022;
    case OPEN_LOCAL_FILE_FAIL: return FlowError::DL027;
    case CREATE_THREADS_EMPTY: return FlowError::DL028;
    case CDN_FAIL: return FlowError::DL029;
    case LENGTH_LESS_THAN_REMOTE: return FlowError::DL030;
    case LOCAL_FILE_INVALID: return FlowError::DL031;
    // DOWNLOAD_SUCCESS would land here too.
    default: return FlowError::DL017;
  }
}
