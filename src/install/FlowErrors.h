// Flow error codes: short labels ("DL" and three digits) of the failures along the install flow,
// reported as the analytics event ("Other", "FlowError", code), which the telemetry funnel also
// turns into a numbered error record.
#pragma once

#include <string>

// The code for a failed download result: 9 DL010, 10 DL011, 6 DL012, 13 DL022, 7 DL027,
// 8 DL028, 11 DL029, 12 DL030, 15 DL031, any other DL017.
const char* DownloadFlowErrorCode(int downloadResult);

// Sends the flow error event (queued, never waits).
void SendFlowError(const std::string& code);
