#include "settings/Settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "settings/ScrambledStrings.h"

namespace {

struct SettingCase {
  const char* variable;
  std::string (*setting)();
};

const SettingCase kSettings[] = {
    {"VQ_CONFIG_HOST", settings::ConfigServiceHost},
    {"VQ_CONFIG_HOST_CN", settings::ConfigServiceHostCn},
    {"VQ_ALERT_URL", settings::AlertServiceBase},
    {"VQ_ANALYTICS_URL", settings::AnalyticsCollectorBase},
    {"VQ_ANALYTICS_TEST_URL", settings::AnalyticsTestCollectorBase},
    {"VQ_LOG_UPLOAD_URL", settings::LogUploadBase},
    {"VQ_LOG_UPLOAD_PRODUCT_ID", settings::LogUploadProductId},
    {"VQ_GA4_URL", settings::Ga4Endpoint},
    {"VQ_GA4_MEASUREMENT_ID", settings::Ga4MeasurementId},
    {"VQ_CA_BUNDLE", settings::CaBundleFile},
    {"VQ_SYSTEM_CA_BUNDLE", settings::SystemCaBundleFile},
    {"VQ_SIGNING_ANCHORS", settings::SigningAnchorFile},
};

// Unsets every settings variable for the test and restores them afterwards.
class SettingsTest : public testing::Test {
 protected:
  void SetUp() override {
    for (const SettingCase& s : kSettings) {
      const char* value = std::getenv(s.variable);
      saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
      unsetenv(s.variable);
    }
  }
  void TearDown() override {
    for (size_t i = 0; i < std::size(kSettings); ++i) {
      if (saved_[i]) {
        setenv(kSettings[i].variable, saved_[i]->c_str(), 1);
      } else {
        unsetenv(kSettings[i].variable);
      }
    }
  }
  std::vector<std::optional<std::string>> saved_;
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
    const std::string value = std::string("override-of-") + s.variable;
    setenv(s.variable, value.c_str(), 1);
    EXPECT_EQ(s.setting(), value) << s.variable;
    // An empty variable counts as unset.
    setenv(s.variable, "", 1);
    EXPECT_EQ(s.setting(), before) << s.variable;
    unsetenv(s.variable);
    EXPECT_EQ(s.setting(), before) << s.variable;
  }
}

}  // namespace
