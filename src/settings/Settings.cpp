#include "settings/Settings.h"

#include <cstdlib>

#include "settings/ScrambledStrings.h"

namespace settings {
namespace {

// The variable's value, or fallback when it is unset or empty.
std::string FromEnv(const char* name, std::string fallback) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return fallback;
  return value;
}

}  // namespace

std::string ConfigServiceHost() { return FromEnv("VQ_CONFIG_HOST", GetQueryHost()); }
std::string ConfigServiceHostCn() { return FromEnv("VQ_CONFIG_HOST_CN", GetQueryHostCn()); }

std::string AlertServiceBase() {
  return FromEnv("VQ_ALERT_URL", "https://alert.vq-installer.example");
}
std::string AnalyticsCollectorBase() {
  return FromEnv("VQ_ANALYTICS_URL", "https://analytics.vq-installer.example");
}
std::string AnalyticsTestCollectorBase() {
  return FromEnv("VQ_ANALYTICS_TEST_URL", "https://analytics-test.vq-installer.example");
}
std::string LogUploadBase() {
  return FromEnv("VQ_LOG_UPLOAD_URL", "https://logs.vq-installer.example");
}
std::string LogUploadProductId() { return FromEnv("VQ_LOG_UPLOAD_PRODUCT_ID", "VEVarirora2900"); }

std::string Ga4Endpoint() {
  return FromEnv("VQ_GA4_URL", "https://www.google-analytics.com/g/collect");
}
std::string Ga4MeasurementId() { return FromEnv("VQ_GA4_MEASUREMENT_ID", "G-VQ7N2K5X8P"); }

std::string CaBundleFile() { return FromEnv("VQ_CA_BUNDLE", ""); }
std::string SystemCaBundleFile() {
  return FromEnv("VQ_SYSTEM_CA_BUNDLE", "/etc/ssl/certs/ca-certificates.crt");
}
std::string SigningAnchorFile() { return FromEnv("VQ_SIGNING_ANCHORS", ""); }

}  // namespace settings
