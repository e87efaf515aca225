// The scan that string writing and string reading share: the run of bytes a JSON string
// holds as they stand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tamsel::json::detail {

// The length of the run at `p` (before `end`) that a string can copy as it stands: bytes
// that are not a quote, a backslash or a control character, and, when `ascii_only`, not
// part of a multi-byte sequence either. Sixteen bytes are tested at a time, then eight.
template <bool ascii_only>
std::size_t plain_run(const char* p, const char* const end) {
  const char* const start = p;
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\');
  const __m128i below_blank = _mm_set1_epi8(0x20), last_control = _mm_set1_epi8(0x1F);
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i special = _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash));
    if constexpr (ascii_only)
      // Signed, bytes from 0x80 up are below zero: one test finds them and the controls.
      special = _mm_or_si128(special, _mm_cmplt_epi8(v, below_blank));
    else
      special = _mm_or_si128(special, _mm_cmpeq_epi8(_mm_min_epu8(v, last_control), v));
    if (const int mask = _mm_movemask_epi8(special); mask != 0)
      return static_cast<std::size_t>(p - start) + static_cast<std::size_t>(__builtin_ctz(mask));
    p += 16;
  }
#endif
  constexpr uint64_t ones = 0x0101010101010101ull, high = 0x8080808080808080ull;
  while (end - p >= 8) {
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    auto has_zero = [](uint64_t x) { return (x - ones) & ~x & high; };
    uint64_t special = ((w - 0x20 * ones) & ~w & high) | has_zero(w ^ (ones * '"')) |
                       has_zero(w ^ (ones * '\\'));
    if constexpr (ascii_only) special |= w & high;
    if (special) break;
    p += 8;
  }
  while (p < end) {
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\' || c < 0x20 || (ascii_only && c >= 0x80)) break;
    ++p;
  }
  return static_cast<std::size_t>(p - start);
}


}  // namespace tamsel::json::detail
