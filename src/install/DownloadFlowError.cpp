#include "install/DownloadFlowError.h"

#include "download/DownloadTypes.h"

FlowError DownloadFlowError(int downloadResult) {
  const DownloadResultInfo* row = FindDownloadResult(downloadResult);
  return row != nullptr && row->flowError ? *row->flowError : kOtherDownloadResultFlowError;
}
