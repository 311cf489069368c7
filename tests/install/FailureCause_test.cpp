// The cause the failure page names for a download that did not complete: what the last failed
// request says first, then the download's result.
#include "install/FailureCause.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "download/DownloadTypes.h"
#include "install/InstallMessages.h"

namespace {

TEST(FailureCause, RequestFirstThenResult) {
  struct Case {
    int result;
    TransferFailure last;
    FailureCause cause;
  } cases[] = {
      // What the request says.
      {GET_CONTENT_LENGTH_FAIL, {CURLE_PEER_FAILED_VERIFICATION, 0}, FailureCause::kCertificate},
      {GET_CONTENT_LENGTH_FAIL, {CURLE_SSL_CACERT_BADFILE, 0}, FailureCause::kCertificate},
      {GET_CONTENT_LENGTH_FAIL, {CURLE_COULDNT_RESOLVE_HOST, 0}, FailureCause::kUnreachable},
      {GET_CONTENT_LENGTH_FAIL, {CURLE_COULDNT_CONNECT, 0}, FailureCause::kUnreachable},
      {NO_SPEED_TIMEOUT, {CURLE_OPERATION_TIMEDOUT, 0}, FailureCause::kUnreachable},
      {LENGTH_LESS_THAN_REMOTE, {CURLE_RECV_ERROR, 206}, FailureCause::kUnreachable},
      // A write the worker refused: the disk while a range arrived, else the answer's fault.
      {LENGTH_LESS_THAN_REMOTE, {CURLE_WRITE_ERROR, 206}, FailureCause::kDiskFull},
      {NO_SPEED_TIMEOUT, {CURLE_WRITE_ERROR, 200}, FailureCause::kServer},
      {NO_SPEED_TIMEOUT, {CURLE_OK, 503}, FailureCause::kServer},
      {GET_CONTENT_LENGTH_FAIL, {CURLE_OK, 404}, FailureCause::kServer},
      {GET_CONTENT_LENGTH_FAIL, {CURLE_SSL_CONNECT_ERROR, 0}, FailureCause::kServer},
      // What the result says when no request failed.
      {NETWORK_NOT_ALIVE, {}, FailureCause::kUnreachable},
      {NO_SPEED_TIMEOUT, {}, FailureCause::kUnreachable},
      {OPEN_LOCAL_FILE_FAIL, {}, FailureCause::kDiskFull},
      {LOCAL_FILE_INVALID, {}, FailureCause::kServer},
      {TOO_MANY_REDIRECTS, {CURLE_OK, 302}, FailureCause::kServer},
      {CDN_FAIL, {}, FailureCause::kServer},
      {static_cast<int>(kNoUsableDownloadUrl), {}, FailureCause::kServer},
      {CREATE_THREADS_EMPTY, {}, FailureCause::kNone},
      {99, {}, FailureCause::kNone},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DownloadFailureCause(c.result, c.last), c.cause)
        << "result " << c.result << ", curl " << c.last.curlCode << ", HTTP " << c.last.httpStatus;
  }
  EXPECT_STREQ(FailureCauseDescription(FailureCause::kNone), "");
  EXPECT_STRNE(FailureCauseDescription(FailureCause::kCertificate), "");
}

}  // namespace
