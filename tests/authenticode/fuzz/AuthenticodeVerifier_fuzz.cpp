// libFuzzer target for the signature parser: PE headers, the certificate table, script text
// and signature blocks, base64, PKCS#7 and the indirect data. No anchors are configured, so
// a run never loads a CA bundle and nothing can be trusted; the input must never crash, hang
// or leak.
#include <cstddef>
#include <cstdint>
#include <span>

#include "authenticode/AuthenticodeVerifier.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  authenticode::TrustOptions options;
  options.check_time = 1700000000;
  const auto verdict = authenticode::VerifyBytes(std::span<const uint8_t>(data, size), options);
  if (verdict.Accepted()) __builtin_trap();  // without anchors nothing may pass
  return 0;
}
