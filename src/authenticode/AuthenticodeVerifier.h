// Authenticode verification of PE images and signed scripts over OpenSSL: the stand-in for the
// Windows trust service. A file passes when its form is known, it carries exactly one
// signature, the signature covers the file's current bytes, the signed attributes and the
// signature check out, the signer's chain reaches a configured anchor at the check time (the
// time of a valid RFC 3161 timestamp, else now), and the signer may sign code.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <span>
#include <string>

#include "authenticode/ByteSource.h"
#include "authenticode/StreamDigest.h"
#include "authenticode/TrustCodes.h"

namespace authenticode {

struct TrustOptions {
  // PEM bundles whose certificates are trust anchors; a missing or empty path adds nothing.
  std::string system_ca_file;
  std::string anchor_file;
  // Check time when the signature carries no valid timestamp; unset: the current time.
  std::optional<std::time_t> check_time;
};

struct TrustVerdict {
  uint32_t result = TRUST_E_NOSIGNATURE;  // kTrustOk when accepted
  uint32_t last_error = kNoError;         // qualifies TRUST_E_NOSIGNATURE
  std::string detail;                     // what was found, for the log and the maintainer
  bool Accepted() const { return result == kTrustOk; }
};

// With streamed digests of the same file (identity equal to the open file's), the file's
// digest and its script scan come from them instead of from reading the file again; a digest
// they lack is computed from the file. The verdict is the same either way.
TrustVerdict VerifyFile(const std::string& path, const TrustOptions& options,
                        const StreamedDigests* streamed = nullptr);
TrustVerdict VerifySource(ByteSource& source, const TrustOptions& options,
                          const StreamedDigests* streamed = nullptr);
TrustVerdict VerifyBytes(std::span<const uint8_t> bytes, const TrustOptions& options);

}  // namespace authenticode
