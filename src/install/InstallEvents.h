// The telemetry calls of the install flow, in the shapes the flow uses them. All are queued:
// none waits for the collector.
#pragma once

#include <string>

// Analytics event (category, action, label).
void InstallEvent(const std::string& category, const std::string& action, const std::string& label);

// Funnel step of the install flow: category "Download", the action, the step, label "null", the
// core function name, event type "CoreFuncEvent".
void InstallFunnelStep(int step, const char* coreFunction, const char* action);

// Funnel event of category "Download" with one extra action entry key -> value (none for an
// empty key).
void InstallParameterEvent(const char* action, const std::string& key, const std::string& value);
