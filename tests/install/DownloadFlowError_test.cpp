// The flow error of a failed download attempt agrees with the flow error table, for every
// result the engine produces and for values it does not.
#include "install/DownloadFlowError.h"

#include <gtest/gtest.h>

#include "download/DownloadTypes.h"
#include "install/InstallMessages.h"

namespace {

// The table's code for a download result: its own row, else the row for any other result.
FlowError TableCode(int downloadResult) {
  for (const FlowErrorInfo& row : kFlowErrorTable)
    if (row.downloadResult > 0 && row.downloadResult == downloadResult) return row.error;
  for (const FlowErrorInfo& row : kFlowErrorTable)
    if (row.downloadResult == kAnyOtherDownloadResult) return row.error;
  ADD_FAILURE() << "no row for any other download result";
  return FlowError::DL017;
}

TEST(DownloadFlowError, EveryFailedResultMapsAsTheTableSays) {
  // Every value around the engine's range: its results, the unused numbers (14 among them, the
  // window's "no usable address"), negatives and large values.
  for (int result = -2; result <= 40; ++result) {
    if (result == DOWNLOAD_SUCCESS) continue;
    EXPECT_EQ(FlowErrorCode(DownloadFlowError(result)), FlowErrorCode(TableCode(result)))
        << result << " " << DownloadResultName(result);
  }
  EXPECT_EQ(DownloadFlowError(static_cast<int>(kNoUsableDownloadUrl)), FlowError::DL017);
}

TEST(DownloadFlowError, EveryFailureTheEngineProducesHasItsOwnCode) {
  for (int result = 0; result <= 40; ++result) {
    if (!IsKnownDownloadResult(result) || result == DOWNLOAD_SUCCESS) continue;
    EXPECT_EQ(FlowErrorRow(DownloadFlowError(result)).downloadResult, result)
        << DownloadResultName(result);
  }
  // The table names no result the engine does not produce.
  for (const FlowErrorInfo& row : kFlowErrorTable) {
    if (row.downloadResult == kNotADownloadResult || row.downloadResult == kAnyOtherDownloadResult)
      continue;
    EXPECT_TRUE(IsKnownDownloadResult(row.downloadResult)) << row.code;
  }
}

}  // namespace
