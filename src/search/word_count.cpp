#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <cmath>
#include <limits>

#include "search/search.h"

namespace tamsel::search {

namespace {

enum : uint8_t { kSpace = 1, kWord = 2 };

// Classes of the ASCII range, which holds nearly every character of most books.
constexpr std::array<uint8_t, 128> kAsciiClass = [] {
  std::array<uint8_t, 128> t{};
  for (int c = 0x09; c <= 0x0D; ++c) t[c] = kSpace;
  t[' '] = kSpace;
  for (int c = '0'; c <= '9'; ++c) t[c] = kWord;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = kWord;
  for (int c = 'a'; c <= 'z'; ++c) t[c] = kWord;
  return t;
}();

uint8_t classify(UChar32 cp) {
  if (cp < 0) return 0;  // an ill-formed sequence: neither space nor word
  if (cp < 128) return kAsciiClass[cp];
  if (u_hasBinaryProperty(cp, UCHAR_WHITE_SPACE)) return kSpace;
  if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return kWord;
  switch (u_charType(cp)) {
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
      return kWord;
    default:
      return 0;
  }
}

}  // namespace

TextStats count_words(std::string_view text) {
  TextStats out;
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const std::size_t n = text.size();
  bool in_token = false;       // inside a run of non-space characters
  bool token_counted = false;  // that run already holds a word character
  bool line_blank = true;      // the current line holds only white space so far
  bool prev_blank = true;      // the previous line was blank (true before the first line)
  std::size_t i = 0;
  while (i < n) {
    UChar32 cp;
    if (s[i] < 0x80) {
      cp = s[i++];
    } else {
      U8_NEXT(s, i, n, cp);
    }
    ++out.characters;
    const uint8_t cls = classify(cp);
    if (cls == kSpace) {
      in_token = false;
      if (cp == '\n') {
        prev_blank = line_blank;
        line_blank = true;
      }
      continue;
    }
    if (line_blank) {
      line_blank = false;
      if (prev_blank) ++out.paragraphs;
    }
    if (!in_token) {
      in_token = true;
      token_counted = false;
    }
    if (!token_counted && cls == kWord) {
      token_counted = true;
      ++out.words;
    }
  }
  double minutes = std::ceil(static_cast<double>(out.words) / READING_WORDS_PER_MINUTE);
  if (minutes > static_cast<double>(std::numeric_limits<uint32_t>::max()))
    minutes = static_cast<double>(std::numeric_limits<uint32_t>::max());
  out.estimated_reading_minutes = static_cast<uint32_t>(minutes);
  return out;
}

AppResult<json::Value> get_word_count(const std::string& content) {
  return json::encode(count_words(content));
}

}  // namespace tamsel::search
