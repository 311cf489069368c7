// The package signature check of the install flow: runs the Authenticode check on the
// downloaded package with the configured trust anchors, picks the user-facing message for
// the result, logs it and answers whether the package may run.
#pragma once

#include <cstdint>
#include <string>

#include "authenticode/AuthenticodeVerifier.h"

namespace FuntionImpl {

struct SignatureCheck {
  bool accepted = false;
  uint32_t result = authenticode::TRUST_E_NOSIGNATURE;  // the trust result r
  uint32_t lastError = authenticode::kNoError;
  std::string message;  // at most 255 characters
  std::string detail;   // the verifier's own finding
};

// Trust anchors from the settings: the system CA bundle and the extra signing anchor file.
authenticode::TrustOptions SignatureTrustOptions();

// The message for a result (and the last error qualifying TRUST_E_NOSIGNATURE), with the
// path where the text names the file; cut to 255 characters.
std::string SignatureMessage(uint32_t result, uint32_t lastError, const std::string& path);

// Checks the file with the given options and logs
// " VerifyEmbeddedSignature result is <r as signed decimal>, <message>". streamed: digests
// computed while the package downloaded, used only for the file state they were computed from.
SignatureCheck CheckEmbeddedSignature(const std::string& path,
                                      const authenticode::TrustOptions& options,
                                      const authenticode::StreamedDigests* streamed = nullptr);

// True only when the package carries a signature that verifies and is trusted.
bool VerifyEmbeddedSignature(const std::string& path,
                             const authenticode::StreamedDigests* streamed = nullptr);

}  // namespace FuntionImpl
