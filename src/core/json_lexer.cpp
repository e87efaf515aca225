/*
 * Scans JSON text from one shared read position, covering white space, words, strings and numbers,
 * and turns byte offsets into lines and columns for errors. literal() looks at the next byte and
 * hands over to word(), string_body() or number(), which move the position past what they accept.
 * No line count is kept while reading: error_at() counts line feeds from the start of the text
 * only when an error is made. A failed read leaves the position where it stopped, so a caller that
 * wants to try again must restore it.
 */
#include "core/json_lexer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/json_text_scan.h"
#include "core/unicode.h"

namespace tamsel::json {

using namespace lexer;

Error Lexer::error_at(std::size_t index, std::string msg) const {
  index = std::min(index, text_.size());
  std::string_view before = text_.substr(0, index);
  auto nl = before.rfind('\n');
  std::size_t start = nl == std::string_view::npos ? 0 : nl + 1;
  std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.begin() + static_cast<std::ptrdiff_t>(start), '\n'));
  return Error{std::move(msg), line, index - start};
}

// For a byte that was looked at but not consumed: the position is given as if it had been, and
// stays within the text at its end.
Error Lexer::peek_error(std::string msg) const {
  return error_at(std::min(text_.size(), pos_ + 1), std::move(msg));
}

// An error that already has a position keeps it, so the innermost place wins.
Error Lexer::place(Error e) const {
  if (e.has_position()) return e;
  Error p = error_at(pos_, "");
  e.line = p.line;
  e.column = p.column;
  return e;
}

int Lexer::skip_ws() {
  // The indent of pretty text: blanks eight at a time after a line feed.
  if (pos_ < text_.size() && text_[pos_] == '\n') {
    ++pos_;
    // Eight spaces as one word, the same in either byte order. The size test keeps the load inside
    // the text, and the loop below takes the remainder: an indent of ten is one step here and two
    // single ones there.
    constexpr uint64_t blanks = 0x2020202020202020ull;
    while (pos_ + 8 <= text_.size()) {
      uint64_t w;
      std::memcpy(&w, text_.data() + pos_, sizeof w);
      if (w != blanks) break;
      pos_ += 8;
    }
  }
  while (pos_ < text_.size()) {
    char c = text_[pos_];
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r')
      ++pos_;
    else
      break;
  }
  return peek();
}

// A wrong byte is consumed before the error is made. What follows a complete word is not looked
// at, so in "nullx" the x is left for the caller.
Result<void> Lexer::word(std::string_view rest) {
  for (char expected : rest) {
    if (pos_ >= text_.size()) return err(here(kEofValue));
    char c = text_[pos_++];
    if (c != expected) return err(here("expected ident"));
  }
  return {};
}

// Starts just after the opening quote and consumes the closing one. Without keep every check still
// runs, but plain text is not copied, so the result must not be used as the string's content.
Result<std::string> Lexer::string_body(bool keep) {
  std::string out;
  auto hex4 = [&]() -> Result<unsigned> {
    unsigned n = 0;
    for (int k = 0; k < 4; ++k) {
      if (pos_ >= text_.size()) return err(here(kEofString));
      char c = text_[pos_++];
      unsigned d;
      if (c >= '0' && c <= '9')
        d = static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f')
        d = static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        d = static_cast<unsigned>(c - 'A' + 10);
      else
        return err(here("invalid escape"));
      n = n * 16 + d;
    }
    return n;
  };
  constexpr unsigned kReplacement = 0xFFFD;
  while (true) {
    std::size_t start = pos_;
    // The code below relies on this run stopping only at a quote, a control byte, a byte from 0x80
    // up or a backslash: whatever passes the first three tests is taken as an escape unchecked.
    pos_ += detail::plain_run<true>(text_.data() + pos_, text_.data() + text_.size());
    if (keep) out.append(text_.substr(start, pos_ - start));
    if (pos_ >= text_.size()) return err(here(kEofString));
    auto c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"') {
      ++pos_;
      return out;
    }
    if (c < 0x20) {
      ++pos_;
      return err(here("control character (\\u0000-\\u001F) found while parsing a string"));
    }
    if (c >= 0x80) {
      const unicode::CodePoint cp = unicode::decode_at(text_, pos_);
      const std::size_t n = cp.size;
      if (!cp.valid) {
        ++pos_;
        return err(here("invalid unicode code point"));
      }
      if (keep) out.append(text_.substr(pos_, n));
      pos_ += n;
      continue;
    }
    // Escape.
    ++pos_;
    if (pos_ >= text_.size()) return err(here(kEofString));
    char e = text_[pos_++];
    switch (e) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        auto n1 = hex4();
        if (!n1) return err(std::move(n1.error()));
        unsigned cp = *n1;
        while (true) {
          if (cp >= 0xDC00 && cp <= 0xDFFF) {
            if (!opts_.lossy_surrogates) return err(here("lone leading surrogate in hex escape"));
            unicode::append_utf8(out, kReplacement);
            break;
          }
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (pos_ + 1 < text_.size() && text_[pos_] == '\\' && text_[pos_ + 1] == 'u') {
              pos_ += 2;
              auto n2 = hex4();
              if (!n2) return err(std::move(n2.error()));
              if (*n2 >= 0xDC00 && *n2 <= 0xDFFF) {
                unicode::append_utf8(out, 0x10000 + ((cp - 0xD800) << 10) + (*n2 - 0xDC00));
                break;
              }
              if (!opts_.lossy_surrogates) return err(here("lone leading surrogate in hex escape"));
              unicode::append_utf8(out, kReplacement);
              cp = *n2;  // the second unit stands on its own
              continue;
            }
            if (!opts_.lossy_surrogates) {
              if (pos_ < text_.size()) ++pos_;
              return err(here("unexpected end of hex escape"));
            }
            unicode::append_utf8(out, kReplacement);
            break;
          }
          unicode::append_utf8(out, cp);
          break;
        }
        break;
      }
      default: return err(here("invalid escape"));
    }
  }
}

Result<Number> Lexer::number() {
  // At a '-' or a digit.
  std::size_t start = pos_;
  bool negative = false;
  if (peek() == '-') {
    negative = true;
    ++pos_;
  }
  if (pos_ >= text_.size()) return err(here(kEofValue));
  char first = text_[pos_++];
  bool integer_fits = true;
  uint64_t significand = 0;
  if (first == '0') {
    if (is_digit(peek())) return err(peek_error("invalid number"));
  } else if (first >= '1' && first <= '9') {
    significand = static_cast<uint64_t>(first - '0');
    while (is_digit(peek())) {
      auto d = static_cast<uint64_t>(text_[pos_] - '0');
      // Tests for overflow before multiplying. After 1844674407370955161 a 5 still fits, giving
      // the largest uint64_t, but a 6 does not. From then on digits are only passed over and the
      // token is read as a double.
      if (integer_fits && (significand > (UINT64_MAX - d) / 10)) integer_fits = false;
      if (integer_fits) significand = significand * 10 + d;
      ++pos_;
    }
  } else {
    return err(here("invalid number"));
  }
  bool is_float = !integer_fits;
  if (peek() == '.') {
    is_float = true;
    ++pos_;
    bool digit = false;
    while (is_digit(peek())) {
      ++pos_;
      digit = true;
    }
    if (!digit) {
      if (peek() == -1) return err(peek_error(kEofValue));
      return err(peek_error("invalid number"));
    }
  }
  if (peek() == 'e' || peek() == 'E') {
    is_float = true;
    ++pos_;
    if (peek() == '+' || peek() == '-') ++pos_;
    if (pos_ >= text_.size()) return err(here(kEofValue));
    if (!is_digit(text_[pos_++])) return err(here("invalid number"));
    while (is_digit(peek())) ++pos_;
  }
  Number n;
  if (!is_float) {
    if (!negative) {
      n.kind = Number::Kind::UInt;
      n.u = significand;
      return n;
    }
    // Negates in unsigned arithmetic, where wrapping is defined. A significand of 2^63 becomes the
    // lowest int64_t; one more wraps to a positive number, fails the sign test and is read as a
    // double. Zero goes the same way, so -0 keeps its sign as -0.0.
    auto neg = static_cast<int64_t>(0ull - significand);
    if (significand != 0 && neg < 0) {
      n.kind = Number::Kind::Int;
      n.i = neg;
      return n;
    }
    n.kind = Number::Kind::Float;
    n.f = -static_cast<double>(significand);
    return n;
  }
  // from_chars rounds as strtod does; strtod still takes the rare token out of its range
  // (an overflow, which fails below, or an underflow, which reads as the nearest value).
  double d = 0;
  auto conv = std::from_chars(text_.data() + start, text_.data() + pos_, d);
  if (conv.ec != std::errc() || conv.ptr != text_.data() + pos_) {
    // strtod needs a terminated string, which a slice of the text is not. 1e400 comes back
    // infinite and is refused below, while 1e-400 reads as zero.
    std::string token(text_.substr(start, pos_ - start));
    d = std::strtod(token.c_str(), nullptr);
  }
  if (std::isinf(d)) return err(here("number out of range"));
  n.kind = Number::Kind::Float;
  n.f = d;
  return n;
}

// A string must have been read with keep_string set, or the text described here is incomplete.
std::string Lexer::Literal::describe() const {
  switch (kind) {
    case Kind::Null: return "null";
    case Kind::True: return "boolean `true`";
    case Kind::False: return "boolean `false`";
    case Kind::Number: return number.describe();
    case Kind::String: return describe_string(text);
  }
  return {};
}

// Expects white space to be skipped already. Any byte that opens no word or string goes to
// number(), so a stray x fails as "invalid number" and the end of the text as an unfinished value.
Result<Lexer::Literal> Lexer::literal(bool keep_string) {
  Literal out;
  const int c = peek();
  ++pos_;
  Result<void> rest;
  switch (c) {
    case 'n':
      out.kind = Literal::Kind::Null;
      rest = word("ull");
      break;
    case 't':
      out.kind = Literal::Kind::True;
      rest = word("rue");
      break;
    case 'f':
      out.kind = Literal::Kind::False;
      rest = word("alse");
      break;
    case '"': {
      out.kind = Literal::Kind::String;
      auto s = string_body(keep_string);
      if (!s) return err(std::move(s.error()));
      out.text = std::move(*s);
      break;
    }
    default: {
      --pos_;  // the number starts at its sign or first digit
      out.kind = Literal::Kind::Number;
      auto n = number();
      if (!n) return err(std::move(n.error()));
      out.number = *n;
    }
  }
  if (!rest) return err(std::move(rest.error()));
  return out;
}

}  // namespace tamsel::json
