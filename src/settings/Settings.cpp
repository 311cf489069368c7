/*
 * Resolves each setting at the moment it is asked for, from an environment variable or else a
 * built-in value. The text settings all go through FromEnv, with the two configuration hosts
 * taking their fallback from the scrambled strings. DoNotTrack reads its variable itself because
 * it needs a yes or no. No result is cached here.
 */
#include "settings/Settings.h"

#include <cstdlib>
#include <string_view>

#include "platform/EnvironmentSettings.h"
#include "settings/ScrambledStrings.h"

namespace settings {
namespace {

namespace env = platform::env;

// The variable's value, or fallback when it is unset or empty.
std::string FromEnv(const char* name, std::string fallback) {
  // The pointer belongs to the environment; returning it as std::string gives the caller its own
  // copy.
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return fallback;
  return value;
}

}  // namespace

// The fallback is an argument, so the host name is unscrambled even when the variable overrides
// it.
std::string ConfigServiceHost() { return FromEnv(env::kConfigHost, GetQueryHost()); }
std::string ConfigServiceHostCn() { return FromEnv(env::kConfigHostCn, GetQueryHostCn()); }

std::string AlertServiceBase() {
  return FromEnv(env::kAlertUrl, "https://alert.vq-installer.example");
}
std::string AnalyticsCollectorBase() {
  return FromEnv(env::kAnalyticsUrl, "https://analytics.vq-installer.example");
}
std::string AnalyticsTestCollectorBase() {
  return FromEnv(env::kAnalyticsTestUrl, "https://analytics-test.vq-installer.example");
}
std::string LogUploadBase() {
  return FromEnv(env::kLogUploadUrl, "https://logs.vq-installer.example");
}
std::string LogUploadProductId() { return FromEnv(env::kLogUploadProductId, "VEVarirora2900"); }

std::string Ga4Endpoint() {
  return FromEnv(env::kGa4Url, "https://www.google-analytics.com/g/collect");
}
std::string Ga4MeasurementId() { return FromEnv(env::kGa4MeasurementId, "G-VQ7N2K5X8P"); }

std::string CaBundleFile() { return FromEnv(env::kCaBundle, ""); }
std::string SystemCaBundleFile() {
  return FromEnv(env::kSystemCaBundle, "/etc/ssl/certs/ca-certificates.crt");
}
std::string SigningAnchorFile() { return FromEnv(env::kSigningAnchors, ""); }

bool DoNotTrack() {
  const char* value = std::getenv(env::kDoNotTrack);
  // The null test must come first, since a string_view can't be built from a null pointer. Only
  // the exact text "0" means no: "00" and "false" both count as a request not to track.
  return value != nullptr && *value != '\0' && std::string_view(value) != "0";
}

}  // namespace settings
