#include "install/VerifyEmbeddedSignature.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/authenticode/SignatureFixtures.h"
#include "logging/Logging.h"

namespace {

using namespace authenticode;
using FuntionImpl::SignatureMessage;

TEST(SignatureMessage, PicksTheTextByResultAndLastError) {
  const std::string p = "/tmp/pkg.sh";
  struct Case {
    uint32_t result;
    uint32_t lastError;
    std::string message;
  };
  const Case cases[] = {
      {kTrustOk, kNoError, "The file \"/tmp/pkg.sh\" is signed and the signature was verified."},
      {TRUST_E_NOSIGNATURE, TRUST_E_NOSIGNATURE, "The file \"/tmp/pkg.sh\" is not signed."},
      {TRUST_E_NOSIGNATURE, TRUST_E_SUBJECT_FORM_UNKNOWN,
       "The file \"/tmp/pkg.sh\" is not signed."},
      {TRUST_E_NOSIGNATURE, TRUST_E_PROVIDER_UNKNOWN, "The file \"/tmp/pkg.sh\" is not signed."},
      {TRUST_E_NOSIGNATURE, CRYPT_E_ASN1_BADTAG,
       "An unknown error occurred trying to verify the signature of the \"/tmp/pkg.sh\" file."},
      {TRUST_E_NOSIGNATURE, ERROR_FILE_NOT_FOUND,
       "An unknown error occurred trying to verify the signature of the \"/tmp/pkg.sh\" file."},
      {TRUST_E_EXPLICIT_DISTRUST, kNoError,
       "The signature is present, but specifically disallowed."},
      {TRUST_E_SUBJECT_NOT_TRUSTED, kNoError, "The signature is present, but not trusted."},
      {CRYPT_E_SECURITY_SETTINGS, kNoError,
       "CRYPT_E_SECURITY_SETTINGS - The hash representing the subject or the publisher wasn't explicitly trusted by "
       "the admin and admin policy has disabled user trust. No signature, publisher or timestamp errors."},
      {TRUST_E_BAD_DIGEST, kNoError, "Error is: 0x80096010."},
      {CERT_E_UNTRUSTEDROOT, kNoError, "Error is: 0x800b0109."},
      {CERT_E_EXPIRED, kNoError, "Error is: 0x800b0101."},
      {CERT_E_WRONG_USAGE, kNoError, "Error is: 0x800b0110."},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SignatureMessage(c.result, c.lastError, p), c.message) << std::hex << c.result;
}

TEST(SignatureMessage, LongMessagesAreCutToTheBuffer) {
  const std::string ascii(400, 'a');
  // The prefix up to the opening quote takes 10 characters, so 245 of the 400 letters fit into the
  // 255 and the closing words are lost.
  const std::string m = SignatureMessage(kTrustOk, kNoError, ascii);
  EXPECT_EQ(m.size(), 255u);
  EXPECT_EQ(m.substr(0, 10), "The file \"");
  // A character is never split: "é" is one unit, an astral character two.
  std::string mixed;
  // Each round adds 6 bytes but 3 UTF-16 units, one for é and two for the emoji, so 200 rounds
  // make 600 units, far over the limit.
  for (int i = 0; i < 200; ++i) mixed += "\xC3\xA9\xF0\x9F\x98\x80";  // é + U+1F600
  const std::string cut = SignatureMessage(kTrustOk, kNoError, mixed);
  size_t units = 0;
  for (size_t i = 0; i < cut.size();) {
    const unsigned char b = static_cast<unsigned char>(cut[i]);
    // Reads the UTF-8 length from the lead byte: 0xC3 gives 2 and 0xF0 gives 4. A cut inside a
    // character would leave a length that runs past the end, which the assertion catches.
    const size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    ASSERT_LE(i + len, cut.size()) << "split character";
    units += len == 4 ? 2 : 1;
    i += len;
  }
  EXPECT_LE(units, 255u);
  // After the 10-unit prefix 245 units remain. 81 full rounds use 243 and one more é makes 244;
  // the next emoji needs two units and only one is left. The text therefore stops at 254, below
  // the limit but not far below it.
  EXPECT_GE(units, 253u);
}

class VerifyEmbeddedSignatureTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const auto& fx = authenticode_test::GetFixtures();
    if (!fx.ok) return;
    logPath_ = authenticode_test::NewScratchDir("log") + "/run.log";
    logging::ConfigureDefaultLogger(logPath_);
    setenv("VQ_SIGNING_ANCHORS", fx.Anchors().c_str(), 1);
    setenv("VQ_SYSTEM_CA_BUNDLE", fx.Path("no-system-bundle.pem").c_str(), 1);
  }
  void SetUp() override {
    ASSERT_TRUE(authenticode_test::GetFixtures().ok) << authenticode_test::GetFixtures().error;
  }
  static std::string logPath_;
};
std::string VerifyEmbeddedSignatureTest::logPath_;

TEST_F(VerifyEmbeddedSignatureTest, AnswersAndLogsByTheConfiguredAnchors) {
  const auto& fx = authenticode_test::GetFixtures();
  struct Case {
    const char* file;
    bool accepted;
    const char* logged;  // r as a signed decimal and the message
  };
  const Case cases[] = {
      {"sh-good.ps1", true, "0, The file \"%s\" is signed and the signature was verified."},
      {"pe-unsigned.exe", false, "-2146762496, The file \"%s\" is not signed."},
      {"pe-tampered.exe", false, "-2146869232, Error is: 0x80096010."},
      {"sh-rogue.ps1", false, "-2146762487, Error is: 0x800b0109."},
      {"pe-garbage.exe", false,
       "-2146762496, An unknown error occurred trying to verify the signature of the \"%s\" file."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = fx.Path(c.file);
    EXPECT_EQ(FuntionImpl::VerifyEmbeddedSignature(path), c.accepted);
    std::string expected = std::string(" VerifyEmbeddedSignature result is ") + c.logged;
    const size_t at = expected.find("%s");
    if (at != std::string::npos) expected.replace(at, 2, path);
    logging::FlushLogFile();
    const std::string log = authenticode_test::ReadText(logPath_);
    EXPECT_NE(log.find(expected + "\n"), std::string::npos) << "log:\n" << log;
  }
}

TEST_F(VerifyEmbeddedSignatureTest, SettingsChooseTheAnchors) {
  const auto& fx = authenticode_test::GetFixtures();
  const auto options = FuntionImpl::SignatureTrustOptions();
  EXPECT_EQ(options.anchor_file, fx.Anchors());
  // Kept as a copy because it is needed twice after the variable is unset: as the system bundle
  // and to restore the setting.
  const std::string anchors = fx.Anchors();
  unsetenv("VQ_SIGNING_ANCHORS");
  // The changed answer for the same file shows that the settings are read again on each call
  // rather than once per process.
  EXPECT_FALSE(FuntionImpl::VerifyEmbeddedSignature(fx.Path("pe-good.exe")));
  // The throwaway root as the system bundle is trusted as well.
  setenv("VQ_SYSTEM_CA_BUNDLE", anchors.c_str(), 1);
  EXPECT_TRUE(FuntionImpl::VerifyEmbeddedSignature(fx.Path("pe-good.exe")));
  // SetUpTestSuite runs only once, so both variables are restored here for tests that run later.
  // The checks above are EXPECTs, which do not return early, so a failed one still reaches these
  // lines.
  setenv("VQ_SYSTEM_CA_BUNDLE", fx.Path("no-system-bundle.pem").c_str(), 1);
  setenv("VQ_SIGNING_ANCHORS", anchors.c_str(), 1);
}

}  // namespace
