// Built-in settings: service addresses, analytics identifiers and trust anchors. Each has a
// built-in default and an environment variable that overrides it (read on every call), so
// tests and demos can point everything at loopback servers. A variable set to "" counts as unset.
#pragma once

#include <string>

namespace settings {

// Host (optionally host:port) of the configuration service for the default sites and the test
// environment; also the alert host in the test environment. $VQ_CONFIG_HOST, else the built-in
// scrambled host name.
std::string ConfigServiceHost();
// Host of the configuration service for the regional sites. $VQ_CONFIG_HOST_CN, else the
// built-in scrambled regional host name.
std::string ConfigServiceHostCn();

// Base URLs (scheme and host, no trailing "/"); the callers append the fixed paths.
std::string AlertServiceBase();            // $VQ_ALERT_URL          + "/api/exception/send"
std::string AnalyticsCollectorBase();      // $VQ_ANALYTICS_URL      + "/collect"
std::string AnalyticsTestCollectorBase();  // $VQ_ANALYTICS_TEST_URL + "/collector"
std::string LogUploadBase();               // $VQ_LOG_UPLOAD_URL     + "/v1/productLogUpload"

// Product id the log-upload service files our logs under. $VQ_LOG_UPLOAD_PRODUCT_ID.
std::string LogUploadProductId();

// GA4 collection URL (full, path "/g/collect"). $VQ_GA4_URL.
std::string Ga4Endpoint();
// GA4 measurement id ("G-" and ten upper-case letters or digits). $VQ_GA4_MEASUREMENT_ID.
std::string Ga4MeasurementId();

// PEM bundle of certificate authorities trusted for TLS. $VQ_CA_BUNDLE, else "" (libcurl's and
// OpenSSL's system default).
std::string CaBundleFile();
// System CA bundle used as trust anchors for code signatures. $VQ_SYSTEM_CA_BUNDLE, else
// /etc/ssl/certs/ca-certificates.crt.
std::string SystemCaBundleFile();
// Extra PEM anchors trusted for code signatures, besides the system bundle.
// $VQ_SIGNING_ANCHORS, else "" (none).
std::string SigningAnchorFile();

// Whether the user asked for no tracking: $DO_NOT_TRACK set to anything other than "" or "0".
// Then no report that the install does not need is sent (analytics, funnel, GA4, alert reports,
// log upload) and galog.json is not written; the download-info query still runs.
bool DoNotTrack();

}  // namespace settings
