/*
 * Converts between bytes and hex digit pairs, using a digit string one way and DigitValue the
 * other.
 */
#include "base/Hex.h"

namespace base {

namespace {

// -1 marks a character that is no hex digit; HexDecode turns it into a failure.
int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string HexEncode(const void* data, size_t size, HexCase letters) {
  const char* digits = letters == HexCase::kUpper ? "0123456789ABCDEF" : "0123456789abcdef";
  // Unsigned bytes keep both digit indexes within 0 to 15: 0xAB gives 10 and 11, so "ab".
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 0x0f];
  }
  return out;
}

std::string HexEncode(std::string_view bytes, HexCase letters) {
  return HexEncode(bytes.data(), bytes.size(), letters);
}

std::optional<std::string> HexDecode(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int high = DigitValue(hex[i]);
    const int low = DigitValue(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // For "aB" this is 10 * 16 + 11 = 171, the byte 0xAB.
    out += static_cast<char>(high * 16 + low);
  }
  return out;
}

}  // namespace base
