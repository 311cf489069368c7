// Bytes written as hexadecimal digit pairs and read back.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace base {

enum class HexCase { kLower, kUpper };

// Two hex digits per byte, high half first: "\x01\xAB" -> "01ab" (or "01AB").
std::string HexEncode(std::string_view bytes, HexCase letters = HexCase::kLower);
std::string HexEncode(const void* data, size_t size, HexCase letters = HexCase::kLower);

// The bytes of a text of hex digit pairs, in either letter case. Nothing when the text has an
// odd length or a character that is not a hex digit; an empty text is no bytes.
std::optional<std::string> HexDecode(std::string_view hex);

}  // namespace base
