// Runs of ASCII bytes in script text, the common case of a signed script: the scan skips them
// and the text hash widens them to UTF-16LE, 16 bytes at a time with SSE2 (every x86-64
// target), byte by byte elsewhere.
#pragma once

#include <cstddef>
#include <cstdint>

namespace authenticode {

// Length of the leading run of bytes below 0x80 other than LF.
size_t AsciiRunWithoutLf(const uint8_t* data, size_t n);

// Widens the leading run of bytes below 0x80 to UTF-16LE units at out (two bytes per byte;
// out has room for 2n bytes) and returns the run's length.
size_t WidenAsciiRun(const uint8_t* data, size_t n, uint8_t* out);

}  // namespace authenticode
