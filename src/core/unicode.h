// Unicode helpers over UTF-8 text, backed by ICU. Lengths and cuts count Unicode scalar
// values; character classes (White_Space, Alphabetic, number categories, the word class)
// are ICU's. Text that is not valid UTF-8 is read the lossy way everywhere: each maximal
// ill-formed subsequence stands for one U+FFFD.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>
#include <string_view>

namespace tamsel::unicode {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// --- UTF-8 ---------------------------------------------------------------------------

// True when `s` is well-formed UTF-8 (no surrogates, no overlong forms, <= U+10FFFF).
bool is_valid_utf8(std::string_view s);
// Byte offset of the first ill-formed sequence, or nullopt when `s` is valid.
std::optional<std::size_t> first_invalid_utf8(std::string_view s);
// `s` with every ill-formed subsequence replaced by U+FFFD (returned unchanged when valid).
std::string decode_lossy(std::string_view s);

// `s` as text that can be shown whatever it holds: every byte of an ill-formed
// subsequence written "\xNN" (lower-case hex), the rest as it is.
std::string escape_ill_formed(std::string_view s);

// Appends the UTF-8 form of `cp` (surrogates and values past U+10FFFF become U+FFFD).
void append_utf8(std::string& out, char32_t cp);
std::string to_utf8(char32_t cp);

// One decoded character: its code point (U+FFFD for an ill-formed subsequence), its byte
// offset and its length in bytes.
struct CodePoint {
  char32_t cp;
  std::size_t offset;
  std::size_t size;
  bool valid;  // false when this is the stand-in for an ill-formed subsequence
};

// Decodes the character starting at `offset` (which must be < s.size()).
CodePoint decode_at(std::string_view s, std::size_t offset);

// Forward iteration: `for (CodePoint c : code_points(text))`.
class CodePoints {
 public:
  class iterator {
   public:
    using value_type = CodePoint;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    iterator(std::string_view s, std::size_t offset);
    CodePoint operator*() const { return current_; }
    iterator& operator++();
    iterator operator++(int) {
      iterator old = *this;
      ++*this;
      return old;
    }
    bool operator==(const iterator& o) const { return current_.offset == o.current_.offset; }

   private:
    std::string_view s_;
    CodePoint current_{0, 0, 0, true};
  };

  explicit CodePoints(std::string_view s) : s_(s) {}
  iterator begin() const { return iterator(s_, 0); }
  iterator end() const { return iterator(s_, s_.size()); }

 private:
  std::string_view s_;
};
inline CodePoints code_points(std::string_view s) { return CodePoints(s); }

// Number of Unicode scalar values (an ill-formed subsequence counts as one).
std::size_t char_count(std::string_view s);
// The longest prefix of `s` holding at most `max_chars` characters; never cuts inside one.
std::string_view truncate_chars(std::string_view s, std::size_t max_chars);
// Byte offset of character number `index` (s.size() when `index` >= char_count(s)).
std::size_t byte_offset_of_char(std::string_view s, std::size_t index);
// True when `offset` is 0, s.size() or the first byte of a character of valid UTF-8 text
// (not a continuation byte).
bool is_char_boundary(std::string_view s, std::size_t offset);
// Start of the character after the one at `offset` (offset < s.size()).
std::size_t next_char_offset(std::string_view s, std::size_t offset);

// --- Character classes ---------------------------------------------------------------

bool is_white_space(char32_t cp);  // White_Space
bool is_alphabetic(char32_t cp);   // Alphabetic
bool is_uppercase(char32_t cp);    // Uppercase
bool is_lowercase(char32_t cp);    // Lowercase
bool is_decimal_digit(char32_t cp);  // general category Nd
// General category Nd, Nl or No.
bool is_numeric(char32_t cp);
// Alphabetic or numeric (Nd, Nl, No).
bool is_alphanumeric(char32_t cp);
// The word class of whole-word matching: Alphabetic, Mark (Mn, Mc, Me), Nd, Pc and
// Join_Control.
bool is_word_char(char32_t cp);

// `s` without leading and/or trailing White_Space characters.
std::string_view trim(std::string_view s);

// The items with `sep` between them.
std::string join(const std::vector<std::string>& items, std::string_view sep);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);
// Each run of White_Space characters one space, none at either end.
std::string collapse_white_space(std::string_view s);

// --- Case ----------------------------------------------------------------------------

// Simple (one-to-one) case folding of one code point.
char32_t simple_fold(char32_t cp);
// Simple case folding of every character.
std::string simple_fold(std::string_view s);
// Full lower and upper casing in the root locale (locale-independent ordering keys).
std::string to_lower(std::string_view s);
std::string to_upper(std::string_view s);

// --- UTF-16 --------------------------------------------------------------------------

// UTF-8 to UTF-16 (ill-formed subsequences become U+FFFD).
std::u16string utf8_to_utf16(std::string_view s);
// UTF-16 to UTF-8 (a lone surrogate becomes U+FFFD).
std::string utf16_to_utf8(std::u16string_view s);
// Length of `s` in UTF-16 code units.
std::size_t utf16_length(std::string_view s);
// UTF-16 position of byte offset `byte` (clamped to the end; an offset inside a character
// counts from that character's start).
std::size_t utf16_offset_of_byte(std::string_view s, std::size_t byte);
// Byte offset of UTF-16 position `unit`; nullopt when it lies past the end or between
// the two halves of a surrogate pair.
std::optional<std::size_t> byte_offset_of_utf16(std::string_view s, std::size_t unit);

}  // namespace tamsel::unicode
