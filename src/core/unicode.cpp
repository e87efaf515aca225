/*
 * Reads, cuts, classifies and converts UTF-8 text with ICU's macros and property tables. Decoding
 * rests on decode_at, which the code point iterator calls for each step; the functions built on
 * that iterator therefore see U+FFFD where bytes are ill-formed, while offsets and sizes still
 * refer to the original bytes. Case mapping takes a detour through UTF-16 and back. The functions
 * that return a view point into the caller's text, which has to outlive the result.
 */
#include "core/unicode.h"

#include <cstring>

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>


namespace tamsel::unicode {

namespace {

const uint8_t* bytes(std::string_view s) { return reinterpret_cast<const uint8_t*>(s.data()); }

bool has_category(char32_t cp, uint32_t mask) {
  return (U_GET_GC_MASK(static_cast<UChar32>(cp)) & mask) != 0;
}

bool has_property(char32_t cp, UProperty p) {
  return u_hasBinaryProperty(static_cast<UChar32>(cp), p) != 0;
}

enum class CaseMapping { Lower, Upper };

// Full case mapping can change the length, so the result goes to a separate buffer with 16 spare
// units. Seventeen "ß" need 34 units in upper case but get 33, which takes the second attempt.
std::string map_case(std::string_view s, CaseMapping mapping) {
  std::u16string src = utf8_to_utf16(s);
  if (src.empty()) return {};
  std::u16string dest(src.size() + 16, u'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode err = U_ZERO_ERROR;
    auto fn = mapping == CaseMapping::Lower ? u_strToLower : u_strToUpper;
    int32_t n = fn(reinterpret_cast<UChar*>(dest.data()), static_cast<int32_t>(dest.size()),
                   reinterpret_cast<const UChar*>(src.data()), static_cast<int32_t>(src.size()),
                   "", &err);
    // On overflow ICU still reports the full length needed, so one retry at exactly that size is
    // enough. The missing room for a terminator then is only a warning, which U_FAILURE does not
    // count.
    if (err == U_BUFFER_OVERFLOW_ERROR) {
      dest.assign(static_cast<std::size_t>(n), u'\0');
      continue;
    }
    if (U_FAILURE(err)) return decode_lossy(s);
    dest.resize(static_cast<std::size_t>(n));
    return utf16_to_utf8(dest);
  }
  return decode_lossy(s);
}

}  // namespace

// --- UTF-8 ---------------------------------------------------------------------------

CodePoint decode_at(std::string_view s, std::size_t offset) {
  std::size_t i = offset;
  const std::size_t n = s.size();
  UChar32 c;
  U8_NEXT(bytes(s), i, n, c);
  if (c < 0) return {kReplacementChar, offset, i - offset, false};
  return {static_cast<char32_t>(c), offset, i - offset, true};
}

std::optional<std::size_t> first_invalid_utf8(std::string_view s) {
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    // Runs of ASCII are passed 32 bytes at a time (four words tested together, which
    // the compiler turns into vector code), then eight.
    while (i + 32 <= n) {
      uint64_t w[4];
      std::memcpy(w, s.data() + i, sizeof w);
      // ASCII bytes have their top bit clear, so a single set bit in the mask means some byte here
      // needs real decoding. The eight-byte loop below then narrows down where it is.
      if ((w[0] | w[1] | w[2] | w[3]) & 0x8080808080808080ull) break;
      i += 32;
    }
    while (i + 8 <= n) {
      uint64_t word;
      std::memcpy(&word, s.data() + i, sizeof word);
      if (word & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= n) break;
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    // U8_NEXT moves i even when it fails, so the start is kept for the caller.
    std::size_t start = i;
    UChar32 c;
    U8_NEXT(bytes(s), i, n, c);
    if (c < 0) return start;
  }
  return std::nullopt;
}

bool is_valid_utf8(std::string_view s) { return !first_invalid_utf8(s).has_value(); }

std::string escape_ill_formed(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const CodePoint c = decode_at(s, i);
    if (c.valid) {
      out.append(s.substr(i, c.size));
    } else {
      static constexpr char kHex[] = "0123456789abcdef";
      for (std::size_t k = 0; k < c.size; ++k) {
        // Each byte is written by itself, high half first: a lone E9 becomes "\xe9".
        const auto b = static_cast<unsigned char>(s[i + k]);
        out += "\\x";
        out += kHex[b >> 4];
        out += kHex[b & 15];
      }
    }
    i += c.size;
  }
  return out;
}

std::string decode_lossy(std::string_view s) {
  auto bad = first_invalid_utf8(s);
  if (!bad) return std::string(s);
  // Everything before the first bad byte is known to be valid and is copied in one piece; only the
  // rest is decoded character by character.
  std::string out(s.substr(0, *bad));
  out.reserve(s.size() + 8);
  for (std::size_t i = *bad; i < s.size();) {
    CodePoint c = decode_at(s, i);
    if (c.valid)
      out.append(s.substr(i, c.size));
    else
      append_utf8(out, kReplacementChar);
    i += c.size;
  }
  return out;
}

void append_utf8(std::string& out, char32_t cp) {
  // Replacing these values first means the branches below can only write well-formed UTF-8. For
  // example, U+20AC takes the three-byte branch and gives E2 82 AC.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacementChar;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string to_utf8(char32_t cp) {
  std::string out;
  append_utf8(out, cp);
  return out;
}

// At or past the end the iterator holds offset s.size() and size 0. Equality compares offsets
// only, so this state matches end(), and a further increment stays there.
CodePoints::iterator::iterator(std::string_view s, std::size_t offset) : s_(s) {
  if (offset < s_.size())
    current_ = decode_at(s_, offset);
  else
    current_ = {0, s_.size(), 0, true};
}

CodePoints::iterator& CodePoints::iterator::operator++() {
  std::size_t next = current_.offset + current_.size;
  if (next < s_.size())
    current_ = decode_at(s_, next);
  else
    current_ = {0, s_.size(), 0, true};
  return *this;
}

std::size_t next_char_offset(std::string_view s, std::size_t offset) {
  return offset + decode_at(s, offset).size;
}

std::size_t char_count(std::string_view s) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    // ASCII bytes skip the decoder; anything else advances by a whole character or ill-formed
    // subsequence.
    i += b < 0x80 ? 1 : decode_at(s, i).size;
    ++count;
  }
  return count;
}

std::size_t byte_offset_of_char(std::string_view s, std::size_t index) {
  std::size_t i = 0;
  for (std::size_t k = 0; k < index && i < s.size(); ++k) {
    auto b = static_cast<unsigned char>(s[i]);
    i += b < 0x80 ? 1 : decode_at(s, i).size;
  }
  return i;
}

std::string_view truncate_chars(std::string_view s, std::size_t max_chars) {
  return s.substr(0, byte_offset_of_char(s, max_chars));
}

bool is_char_boundary(std::string_view s, std::size_t offset) {
  // The end is a boundary but has no byte to look at, so it is settled before s[offset] is read.
  if (offset == 0 || offset == s.size()) return true;
  if (offset > s.size()) return false;
  // Continuation bytes have the form 10xxxxxx. In "é" (C3 A9), offset 1 lands on A9 and is
  // refused.
  return (static_cast<unsigned char>(s[offset]) & 0xC0) != 0x80;
}

// --- Character classes ---------------------------------------------------------------

bool is_white_space(char32_t cp) { return has_property(cp, UCHAR_WHITE_SPACE); }
bool is_alphabetic(char32_t cp) { return has_property(cp, UCHAR_ALPHABETIC); }
bool is_uppercase(char32_t cp) { return has_property(cp, UCHAR_UPPERCASE); }
bool is_lowercase(char32_t cp) { return has_property(cp, UCHAR_LOWERCASE); }
bool is_decimal_digit(char32_t cp) { return has_category(cp, U_GC_ND_MASK); }
bool is_numeric(char32_t cp) { return has_category(cp, U_GC_ND_MASK | U_GC_NL_MASK | U_GC_NO_MASK); }
bool is_alphanumeric(char32_t cp) { return is_alphabetic(cp) || is_numeric(cp); }

bool is_word_char(char32_t cp) {
  // Marks and joiners count, so "e" followed by a combining accent stays inside one word.
  return is_alphabetic(cp) || has_category(cp, U_GC_M_MASK | U_GC_ND_MASK | U_GC_PC_MASK) ||
         has_property(cp, UCHAR_JOIN_CONTROL);
}

std::string_view trim_start(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    CodePoint c = decode_at(s, i);
    if (!c.valid || !is_white_space(c.cp)) break;
    i += c.size;
  }
  return s.substr(i);
}

std::string_view trim_end(std::string_view s) {
  // The scan runs forward over the whole text, since decoding only goes that way. When all of it
  // is white space, end stays 0 and the result is empty.
  std::size_t end = 0;  // end of the last character that is not white space
  for (std::size_t i = 0; i < s.size();) {
    CodePoint c = decode_at(s, i);
    i += c.size;
    if (!c.valid || !is_white_space(c.cp)) end = i;
  }
  return s.substr(0, end);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

std::string collapse_white_space(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool space = false;
  for (auto c : code_points(s)) {
    if (is_white_space(c.cp)) {
      // A space is only noted here and written before the next visible character. Leading runs
      // find out empty and trailing ones are never followed by anything, so both vanish: " a  b "
      // gives "a b".
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    // The source bytes are copied, not the decoded code point, so ill-formed bytes pass through
    // unchanged.
    out.append(s.substr(c.offset, c.size));
  }
  return out;
}

std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::size_t size = 0;
  // One separator too many is counted, which is harmless because the sum only sizes the
  // reservation.
  for (const std::string& item : items) size += item.size() + sep.size();
  std::string out;
  out.reserve(size);
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += sep;
    out += items[i];
  }
  return out;
}

// --- Case ----------------------------------------------------------------------------

char32_t simple_fold(char32_t cp) {
  return static_cast<char32_t>(u_foldCase(static_cast<UChar32>(cp), U_FOLD_CASE_DEFAULT));
}

std::string simple_fold(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // The number of characters stays the same but the byte length may not: the Kelvin sign, three
  // bytes, folds to the single byte "k". Ill-formed subsequences come out as U+FFFD.
  for (CodePoint c : code_points(s)) append_utf8(out, simple_fold(c.cp));
  return out;
}

std::string to_lower(std::string_view s) { return map_case(s, CaseMapping::Lower); }
std::string to_upper(std::string_view s) { return map_case(s, CaseMapping::Upper); }

// --- UTF-16 --------------------------------------------------------------------------

std::u16string utf8_to_utf16(std::string_view s) {
  std::u16string out;
  // The byte count is always enough: up to three bytes give one unit, and four bytes give two.
  out.reserve(s.size());
  for (CodePoint c : code_points(s)) {
    if (c.cp < 0x10000) {
      out += static_cast<char16_t>(c.cp);
    } else {
      // Code points past U+FFFF need a surrogate pair: U+1F600 becomes D83D DE00.
      out += static_cast<char16_t>(U16_LEAD(c.cp));
      out += static_cast<char16_t>(U16_TRAIL(c.cp));
    }
  }
  return out;
}

std::string utf16_to_utf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  const std::size_t n = s.size();
  for (std::size_t i = 0; i < n;) {
    UChar32 c;
    U16_NEXT(s.data(), i, n, c);
    // U16_NEXT passes a lone surrogate through as its own value; append_utf8 turns it
    // into U+FFFD.
    append_utf8(out, static_cast<char32_t>(c));
  }
  return out;
}

std::size_t utf16_length(std::string_view s) {
  std::size_t n = 0;
  for (CodePoint c : code_points(s)) n += c.cp >= 0x10000 ? 2 : 1;
  return n;
}

std::size_t utf16_offset_of_byte(std::string_view s, std::size_t byte) {
  std::size_t units = 0;
  for (CodePoint c : code_points(s)) {
    // Only characters that end at or before the offset are counted. In "a😀", byte 3 lies inside
    // the emoji and gives 1, while byte 5 gives 3.
    if (c.offset + c.size > byte) break;
    units += c.cp >= 0x10000 ? 2 : 1;
  }
  return units;
}

std::optional<std::size_t> byte_offset_of_utf16(std::string_view s, std::size_t unit) {
  std::size_t units = 0;
  for (CodePoint c : code_points(s)) {
    if (units == unit) return c.offset;
    units += c.cp >= 0x10000 ? 2 : 1;
    // Having stepped over the target means it fell between two surrogates. In "a😀", unit 1 gives
    // byte 1, unit 2 gives nullopt.
    if (units > unit) return std::nullopt;
  }
  // The position just after the last character is valid too and maps to the end of the text.
  if (units == unit) return s.size();
  return std::nullopt;
}

}  // namespace tamsel::unicode
