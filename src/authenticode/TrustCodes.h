// Result codes of the signature check, with the values the Windows trust service uses, so the
// check's results, messages and log lines read the same as on that platform.
#pragma once

#include <cstdint>

namespace authenticode {

// Results.
inline constexpr uint32_t kTrustOk = 0;
inline constexpr uint32_t TRUST_E_NOSIGNATURE = 0x800B0100;
inline constexpr uint32_t TRUST_E_BAD_DIGEST = 0x80096010;
inline constexpr uint32_t CERT_E_UNTRUSTEDROOT = 0x800B0109;
inline constexpr uint32_t CERT_E_EXPIRED = 0x800B0101;
inline constexpr uint32_t CERT_E_WRONG_USAGE = 0x800B0110;
inline constexpr uint32_t TRUST_E_SUBJECT_NOT_TRUSTED = 0x800B0004;
inline constexpr uint32_t TRUST_E_EXPLICIT_DISTRUST = 0x800B0111;
inline constexpr uint32_t CRYPT_E_SECURITY_SETTINGS = 0x80092026;

// Last-error values that qualify TRUST_E_NOSIGNATURE.
inline constexpr uint32_t kNoError = 0;
inline constexpr uint32_t TRUST_E_SUBJECT_FORM_UNKNOWN = 0x800B0003;
inline constexpr uint32_t TRUST_E_PROVIDER_UNKNOWN = 0x800B0001;
inline constexpr uint32_t CRYPT_E_ASN1_BADTAG = 0x8009310B;
// Win32 codes for files that cannot be read.
inline constexpr uint32_t ERROR_FILE_NOT_FOUND = 2;
inline constexpr uint32_t ERROR_PATH_NOT_FOUND = 3;
inline constexpr uint32_t ERROR_ACCESS_DENIED = 5;
inline constexpr uint32_t ERROR_READ_FAULT = 30;

}  // namespace authenticode
