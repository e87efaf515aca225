#include "settings/text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace tamsel::settings {
namespace {

// The code point starting at byte i, and the index after it; -1 for a bad sequence.
UChar32 next_cp(std::string_view s, std::size_t& i) {
  UChar32 c;
  int32_t at = static_cast<int32_t>(i);
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), at, static_cast<int32_t>(s.size()), c);
  i = static_cast<std::size_t>(at);
  return c;
}

bool space(UChar32 c) { return c >= 0 && u_isUWhiteSpace(c); }

}  // namespace

std::string_view trim_white_space(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t next = begin;
    if (!space(next_cp(s, next))) break;
    begin = next;
  }
  // Walk forward remembering the end of the last code point that is not white space.
  std::size_t end = begin;
  for (std::size_t i = begin; i < s.size();) {
    if (!space(next_cp(s, i))) end = i;
  }
  return s.substr(begin, end - begin);
}

bool is_blank(std::string_view s) { return trim_white_space(s).empty(); }

bool has_control_char(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    UChar32 c = next_cp(s, i);
    if (c >= 0 && u_charType(c) == U_CONTROL_CHAR) return true;
  }
  return false;
}

std::size_t utf16_length(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size();) {
    UChar32 c = next_cp(s, i);
    n += (c > 0xFFFF) ? 2 : 1;
  }
  return n;
}

}  // namespace tamsel::settings
