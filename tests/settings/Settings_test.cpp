/*
 * Checks that hosts, service addresses, ids and certificate files have their built-in values while
 * their environment variables are unset, and take the variable's value otherwise. A table pairs
 * each variable with the function that reads it, so one loop covers all the pairs. The functions
 * must look at the environment on each call, because the tests change it between two calls.
 */
#include "settings/Settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/EnvironmentSettings.h"
#include "settings/ScrambledStrings.h"
#include "tests/support/Sandbox.h"

namespace {

struct SettingCase {
  const char* variable;
  std::string (*setting)();
};

// A new setting needs a row here to have its override tested.
const SettingCase kSettings[] = {
    {platform::env::kConfigHost, settings::ConfigServiceHost},
    {platform::env::kConfigHostCn, settings::ConfigServiceHostCn},
    {platform::env::kAlertUrl, settings::AlertServiceBase},
    {platform::env::kAnalyticsUrl, settings::AnalyticsCollectorBase},
    {platform::env::kAnalyticsTestUrl, settings::AnalyticsTestCollectorBase},
    {platform::env::kLogUploadUrl, settings::LogUploadBase},
    {platform::env::kLogUploadProductId, settings::LogUploadProductId},
    {platform::env::kGa4Url, settings::Ga4Endpoint},
    {platform::env::kGa4MeasurementId, settings::Ga4MeasurementId},
    {platform::env::kCaBundle, settings::CaBundleFile},
    {platform::env::kSystemCaBundle, settings::SystemCaBundleFile},
    {platform::env::kSigningAnchors, settings::SigningAnchorFile},
};

// Every setting starts unset (the sandbox clears them) and is restored afterwards.
class SettingsTest : public testing::Test {
 protected:
  vqtest::Sandbox box_;
};

TEST_F(SettingsTest, BuiltInDefaults) {
  EXPECT_EQ(settings::ConfigServiceHost(), GetQueryHost());
  EXPECT_EQ(settings::ConfigServiceHostCn(), GetQueryHostCn());
  for (std::string (*base)() : {settings::AlertServiceBase, settings::AnalyticsCollectorBase,
                                settings::AnalyticsTestCollectorBase, settings::LogUploadBase}) {
    const std::string url = base();
    EXPECT_EQ(url.rfind("https://", 0), 0u) << url;
    EXPECT_NE(url.back(), '/') << url;
  }
  EXPECT_EQ(settings::Ga4Endpoint(), "https://www.google-analytics.com/g/collect");
  const std::string id = settings::Ga4MeasurementId();
  // Stops the test on a wrong length, because substr(2) throws on a text shorter than two
  // characters. Twelve is "G-" plus ten capitals or digits.
  ASSERT_EQ(id.size(), 12u);
  EXPECT_EQ(id.substr(0, 2), "G-");
  for (char c : id.substr(2)) EXPECT_TRUE((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) << id;
  EXPECT_EQ(settings::CaBundleFile(), "");
  EXPECT_EQ(settings::SystemCaBundleFile(), "/etc/ssl/certs/ca-certificates.crt");
  EXPECT_EQ(settings::SigningAnchorFile(), "");
}

TEST_F(SettingsTest, EachVariableOverridesItsSettingOnTheNextCall) {
  for (const SettingCase& s : kSettings) {
    const std::string before = s.setting();
    // The value contains the variable's own name, so a function that reads another row's variable
    // cannot match.
    const std::string value = std::string("override-of-") + s.variable;
    setenv(s.variable, value.c_str(), 1);
    EXPECT_EQ(s.setting(), value) << s.variable;
    // An empty variable counts as unset.
    setenv(s.variable, "", 1);
    EXPECT_EQ(s.setting(), before) << s.variable;
    // Removes the variable altogether, which checks unset apart from empty and leaves the
    // environment clean for the next row.
    unsetenv(s.variable);
    EXPECT_EQ(s.setting(), before) << s.variable;
  }
}

}  // namespace
