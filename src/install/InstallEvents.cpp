/*
 * Fills in the arguments the install flow has in common, such as the category of the two funnel
 * calls, and forwards to the CSingleUserLog singleton. Nothing is kept here and no result reaches
 * the caller.
 */
#include "install/InstallEvents.h"

#include "telemetry/SingleUserLog.h"

void InstallEvent(const std::string& category, const std::string& action,
                  const std::string& label) {
  CSingleUserLog::GetInstance()->AddUserLog(category, action, label, false);
}

void InstallFunnelStep(int step, const char* coreFunction, const char* action) {
  CSingleUserLog::GetInstance()->AddUserLog_funnel("Download", action, step, "null", coreFunction,
                                                   "CoreFuncEvent", false, false);
}

void InstallParameterEvent(const char* action, const std::string& key, const std::string& value) {
  CSingleUserLog::GetInstance()->AddUserLog_funnelEx("Download", action, key, value, false, false);
}
