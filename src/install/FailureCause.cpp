#include "install/FailureCause.h"

#include <curl/curl.h>

#include "download/DownloadTypes.h"
#include "install/InstallMessages.h"

FailureCause DownloadFailureCause(int result, const TransferFailure& last) {
  switch (last.curlCode) {
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS: return FailureCause::kCertificate;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR: return FailureCause::kUnreachable;
    case CURLE_WRITE_ERROR:
      // The worker refused to write: the package's disk (a partial answer was arriving), or an
      // answer that was not the range asked for (the server's).
      return last.httpStatus == 206 ? FailureCause::kDiskFull : FailureCause::kServer;
    default: break;
  }
  if (last.httpStatus >= 400) return FailureCause::kServer;
  switch (result) {
    case NETWORK_NOT_ALIVE:
    case NO_SPEED_TIMEOUT: return FailureCause::kUnreachable;
    case OPEN_LOCAL_FILE_FAIL: return FailureCause::kDiskFull;
    // The finished file is too small to be the package, or shorter than it: what arrived.
    case LOCAL_FILE_INVALID:
    case GET_CONTENT_LENGTH_FAIL:
    case CDN_FAIL:
    case LENGTH_LESS_THAN_REMOTE:
    case TOO_MANY_REDIRECTS:
    case static_cast<int>(kNoUsableDownloadUrl): return FailureCause::kServer;
    default: break;
  }
  // A request that failed otherwise (a TLS handshake, an empty answer): the server's side.
  return last.curlCode != CURLE_OK || last.httpStatus != 0 ? FailureCause::kServer
                                                           : FailureCause::kNone;
}

const char* FailureCauseDescription(FailureCause cause) {
  switch (cause) {
    case FailureCause::kNone: return "";
    case FailureCause::kServer: return "the server refused the download or failed";
    case FailureCause::kUnreachable: return "the server could not be reached";
    case FailureCause::kCertificate: return "the server's certificate is not trusted";
    case FailureCause::kDiskFull: return "the disk is full or cannot be written";
    case FailureCause::kPackageCheck: return "the package failed its check";
    case FailureCause::kInstaller: return "the installer failed or did not finish in time";
  }
  return "";
}
