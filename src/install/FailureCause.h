// Why an install did not complete, in the classes the failure page names under its title: the
// server refused the download or failed, the server could not be reached, its certificate is
// not trusted, the disk is full (or cannot be written), the package failed its check, the
// installer failed or did not finish in time.
#pragma once

#include <cstdint>

#include "download/TransferFailure.h"

enum class FailureCause : uint8_t {
  kNone,          // not known: the page names no cause
  kServer,        // refused (an HTTP error, a redirect loop, a short answer) or failed
  kUnreachable,   // no network, no connection, no answer in time, the connection lost
  kCertificate,   // the server's certificate (or its chain) is not trusted
  kDiskFull,      // the package could not be written or kept on the disk
  kPackageCheck,  // the downloaded package failed its digest or signature check
  kInstaller,     // the installer failed or did not finish in time
};

// The cause of a download that did not complete: result is its EnumErrorCode (or
// kNoUsableDownloadUrl), last the last failed request of the last attempt. What the request
// says comes first (a certificate, a refused connection, an HTTP error, a failed write), then
// what the result says.
FailureCause DownloadFailureCause(int result, const TransferFailure& last);

// A short English description for logs and the terminal ("the server could not be reached");
// "" for kNone.
const char* FailureCauseDescription(FailureCause cause);
