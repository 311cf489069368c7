/*
 * Measures and widens leading ASCII runs: whole 16-byte blocks first where SSE2 exists, then a
 * byte loop that finishes the tail and gives the same result on its own.
 */
#include "authenticode/AsciiRuns.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace authenticode {

size_t AsciiRunWithoutLf(const uint8_t* data, size_t n) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8('\n');
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    // The top bit is set in bytes from 0x80 up, and in the all-ones of a byte equal to LF.
    const int stop = _mm_movemask_epi8(_mm_or_si128(v, _mm_cmpeq_epi8(v, lf)));
    // Bit k of stop belongs to byte k, so the lowest set bit marks the first stopping byte: stop
    // 0x28 in the block at i = 16 gives 19.
    if (stop != 0) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(stop)));
  }
#endif
  while (i < n && data[i] < 0x80 && data[i] != '\n') ++i;
  return i;
}

size_t WidenAsciiRun(const uint8_t* data, size_t n, uint8_t* out) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    // A block with a high byte is not stored; the byte loop below widens its ASCII start.
    if (_mm_movemask_epi8(v) != 0) break;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), _mm_unpacklo_epi8(v, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i + 16), _mm_unpackhi_epi8(v, zero));
  }
#endif
  for (; i < n && data[i] < 0x80; ++i) {
    out[2 * i] = data[i];
    out[2 * i + 1] = 0;
  }
  return i;
}

}  // namespace authenticode
