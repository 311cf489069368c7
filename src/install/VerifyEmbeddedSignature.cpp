/*
 * Turns the Authenticode verdict on a package file into the answer and the texts the install flow
 * needs. VerifyEmbeddedSignature takes the trust anchors from the settings and hands them to
 * CheckEmbeddedSignature, which runs the verifier, words the result through SignatureMessage, logs
 * both and returns them together. Acceptance comes from the verdict alone; the message is for
 * people and decides nothing.
 */
#include "install/VerifyEmbeddedSignature.h"

#include <cstdio>

#include "settings/Settings.h"
#include "logging/Logging.h"

namespace FuntionImpl {
namespace {

constexpr size_t kMessageCapacity = 256;  // characters, terminator included

// Cuts text to at most max UTF-16 code units (the message buffer's unit) without splitting a
// character.
std::string CutToUnits(const std::string& text, size_t maxUnits) {
  // Counts UTF-16 units while stepping through UTF-8 bytes: the lead byte gives the sequence
  // length, and a four-byte character costs two units because UTF-16 stores it as a surrogate
  // pair.
  size_t units = 0;
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    const size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    const size_t need = len == 4 ? 2 : 1;
    // Stops before a character that does not fit or whose bytes run past the end. With 254 of 255
    // units used, a four-byte character needs two, so the text ends at 254.
    if (units + need > maxUnits || i + len > text.size()) break;
    units += need;
    i += len;
  }
  return text.substr(0, i);
}

std::string Hex(uint32_t value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%x", value);
  return buf;
}

}  // namespace

authenticode::TrustOptions SignatureTrustOptions() {
  authenticode::TrustOptions options;
  options.system_ca_file = settings::SystemCaBundleFile();
  options.anchor_file = settings::SigningAnchorFile();
  return options;
}

std::string SignatureMessage(uint32_t result, uint32_t lastError, const std::string& path) {
  using namespace authenticode;
  std::string message;
  switch (result) {
    case kTrustOk:
      message = "The file \"" + path + "\" is signed and the signature was verified.";
      break;
    case TRUST_E_NOSIGNATURE:
      // The last error separates a file without a signature from a check that failed for another
      // reason; the other results ignore it.
      if (lastError == TRUST_E_NOSIGNATURE || lastError == TRUST_E_SUBJECT_FORM_UNKNOWN ||
          lastError == TRUST_E_PROVIDER_UNKNOWN)
        message = "The file \"" + path + "\" is not signed.";
      else
        message = "An unknown error occurred trying to verify the signature of the \"" + path +
                  "\" file.";
      break;
    case TRUST_E_EXPLICIT_DISTRUST:
      message = "The signature is present, but specifically disallowed.";
      break;
    case TRUST_E_SUBJECT_NOT_TRUSTED: message = "The signature is present, but not trusted."; break;
    case CRYPT_E_SECURITY_SETTINGS:
      message =
          "CRYPT_E_SECURITY_SETTINGS - The hash representing the subject or the publisher wasn't explicitly "
          "trusted by the admin and admin policy has disabled user trust. No signature, publisher or timestamp "
          "errors.";
      break;
    // Lower-case hex without padding, so a result of 5 reads "Error is: 0x5."
    default: message = "Error is: 0x" + Hex(result) + "."; break;
  }
  return CutToUnits(message, kMessageCapacity - 1);
}

SignatureCheck CheckEmbeddedSignature(const std::string& path,
                                      const authenticode::TrustOptions& options,
                                      const authenticode::StreamedDigests* streamed) {
  const authenticode::TrustVerdict verdict = authenticode::VerifyFile(path, options, streamed);
  SignatureCheck check;
  check.result = verdict.result;
  check.lastError = verdict.last_error;
  check.accepted = verdict.Accepted();
  check.detail = verdict.detail;
  check.message = SignatureMessage(verdict.result, verdict.last_error, path);
  // The cast logs codes with the high bit set as negative numbers: 0x800B0100 appears as
  // -2146762496.
  VQ_LOG << " VerifyEmbeddedSignature result is " << static_cast<int32_t>(verdict.result) << ", "
         << check.message;
  return check;
}

bool VerifyEmbeddedSignature(const std::string& path,
                             const authenticode::StreamedDigests* streamed) {
  return CheckEmbeddedSignature(path, SignatureTrustOptions(), streamed).accepted;
}

}  // namespace FuntionImpl
