// The flow error that reports a failed download attempt of the install thread.
#pragma once

#include "telemetry/FlowErrors.h"

// The code of a download result other than DOWNLOAD_SUCCESS: the flowError column of
// kDownloadResultTable (download/DownloadTypes.h), kOtherDownloadResultFlowError (DL017) for any
// other value.
FlowError DownloadFlowError(int downloadResult);
