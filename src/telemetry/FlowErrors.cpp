/*
 * Looks the code up in the table and queues it, as bWait is false.
 */
#include "telemetry/FlowErrors.h"

#include "telemetry/SingleUserLog.h"

void RaiseFlowError(FlowError error) {
  CSingleUserLog::GetInstance()->AddUserLog(kFlowErrorCategory, kFlowErrorAction,
                                            FlowErrorCode(error), false);
}
