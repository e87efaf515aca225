/*
 * Counts characters and paragraphs in one walk over the text, takes the word total from the shared
 * word counter and derives the reading time from that total.
 */
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cmath>
#include <limits>

#include "core/words.h"
#include "search/search.h"

namespace tamsel::search {

TextStats count_words(std::string_view text) {
  TextStats out;
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const std::size_t n = text.size();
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
    // An ill-formed UTF-8 sequence gives a negative code point: it still counts as a character and
    // is never white space.
    const bool space = cp >= 0 && (cp < 128 ? (cp == ' ' || (cp >= 0x09 && cp <= 0x0D))
                                            : u_hasBinaryProperty(cp, UCHAR_WHITE_SPACE));
    if (space) {
      if (cp == '\n') {
        prev_blank = line_blank;
        line_blank = true;
      }
      continue;
    }
    // The first visible character of a line opens a paragraph only after a blank line, so
    // "a\nb\n\nc" has two: b continues a's.
    if (line_blank) {
      line_blank = false;
      if (prev_blank) ++out.paragraphs;
    }
  }
  out.words = words::count_words(text);
  double minutes = std::ceil(static_cast<double>(out.words) / READING_WORDS_PER_MINUTE);
  // Converting a double beyond the uint32_t range is undefined, so the value is capped first.
  if (minutes > static_cast<double>(std::numeric_limits<uint32_t>::max()))
    minutes = static_cast<double>(std::numeric_limits<uint32_t>::max());
  out.estimated_reading_minutes = static_cast<uint32_t>(minutes);
  return out;
}

AppResult<json::Value> get_word_count(const std::string& content) {
  return json::encode(count_words(content));
}

}  // namespace tamsel::search
