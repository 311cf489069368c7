/*
 * Converts between plain text and zero-terminated byte sequences by XOR with a single key byte.
 * Each getter passes its own generated array to UnscrambleString, which builds a new string on
 * every call, so no decoded text is stored here. Scramble applies the same XOR in the other
 * direction.
 */
#include "settings/ScrambledStrings.h"

#include "settings/ScrambledData.h"  // generated at build time

std::string UnscrambleString(const unsigned char* bytes) {
  std::string text;
  if (bytes == nullptr) return text;
  // The zero test is on the stored byte, before the XOR, so a sequence without its terminator
  // would be read past its end.
  for (; *bytes != 0; ++bytes) text.push_back(static_cast<char>(*bytes ^ scrambled_data::kKey));
  return text;
}

std::string GetQueryHost() { return UnscrambleString(scrambled_data::kQueryHost); }
std::string GetQueryHostCn() { return UnscrambleString(scrambled_data::kQueryHostCn); }
std::string GetMakerKeyName() { return UnscrambleString(scrambled_data::kMakerKeyName); }
std::string GetInstallPathControlName() {
  return UnscrambleString(scrambled_data::kInstallPathControlName);
}
std::string GetSlideControlName() { return UnscrambleString(scrambled_data::kSlideControlName); }
std::string GetProcessNameKey() { return UnscrambleString(scrambled_data::kProcessNameKey); }
std::string GetLicenseFileKey() { return UnscrambleString(scrambled_data::kLicenseFileKey); }

namespace scrambled {

const unsigned char* const kInstallActionName = scrambled_data::kInstallActionName;
const unsigned char* const kInstallerSourceSwitch = scrambled_data::kInstallerSourceSwitch;

unsigned char Key() { return scrambled_data::kKey; }

std::string Scramble(const std::string& text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (char c : text) {
    const unsigned char b = static_cast<unsigned char>(c);
    // The bytes converted so far are dropped, and the caller can't tell this result from that of
    // an empty text.
    if (b == scrambled_data::kKey) return "";
    bytes.push_back(static_cast<char>(b ^ scrambled_data::kKey));
  }
  return bytes;
}

}  // namespace scrambled
