// vqtool verify FILE: one line with the verdict, the result code and the message; exit 0 only
// for an accepted signature.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/authenticode/SignatureFixtures.h"

namespace {

// Runs the built program once per case and compares both its exit code and its whole standard
// output, so a change in wording fails as surely as a wrong verdict.
TEST(VqtoolVerify, PrintsTheVerdictLineAndExitsByIt) {
  const auto& fx = authenticode_test::GetFixtures();
  // A failure here returns before the environment is touched, so nothing needs undoing.
  ASSERT_TRUE(fx.ok) << fx.error;
  setenv("VQ_SIGNING_ANCHORS", fx.Anchors().c_str(), 1);
  setenv("VQ_SYSTEM_CA_BUNDLE", fx.Path("no-system-bundle.pem").c_str(), 1);
  struct Case {
    const char* file;
    int exitCode;
    const char* line;  // %s: the path
  };
  // The unsigned script and the absent file share result 0x800b0100; only the message tells them
  // apart.
  const Case cases[] = {
      {"pe-good.exe", 0,
       "signature=1 result=0x0 The file \"%s\" is signed and the signature was verified."},
      {"sh-stamped.ps1", 0,
       "signature=1 result=0x0 The file \"%s\" is signed and the signature was verified."},
      {"sh-unsigned.ps1", 1, "signature=0 result=0x800b0100 The file \"%s\" is not signed."},
      {"pe-tampered.exe", 1, "signature=0 result=0x80096010 Error is: 0x80096010."},
      {"pe-expired.exe", 1, "signature=0 result=0x800b0101 Error is: 0x800b0101."},
      {"sh-noeku.ps1", 1, "signature=0 result=0x800b0110 Error is: 0x800b0110."},
      {"absent.exe", 1,
       "signature=0 result=0x800b0100 An unknown error occurred trying to verify the signature of the \"%s\" file."},
  };
  const std::string out = authenticode_test::NewScratchDir("vqtool") + "/out.txt";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = fx.Path(c.file);
    // Each case gets its own files, such as out.txt.pe-good.exe and out.txt.pe-good.exe.err.
    const std::string stdoutFile = out + "." + c.file;
    // Standard output only: the finding on standard error is for people.
    const int rc = authenticode_test::RunProgram({VQTOOL_PATH, "verify", path}, stdoutFile,
                                                 stdoutFile + ".err");
    EXPECT_EQ(rc, c.exitCode);
    std::string expected = c.line;
    const size_t at = expected.find("%s");
    // Lines carrying only an error code have no placeholder, and replace() at npos would throw.
    if (at != std::string::npos) expected.replace(at, 2, path);
    EXPECT_EQ(authenticode_test::ReadText(stdoutFile), expected + "\n");
  }
  // The loop's checks are all EXPECT, which do not return early, so failed cases still reach this
  // cleanup.
  unsetenv("VQ_SIGNING_ANCHORS");
  unsetenv("VQ_SYSTEM_CA_BUNDLE");
}

}  // namespace
