// The tokens of JSON text: white space, the literals (null, true, false, numbers and
// strings) and the positions errors are given. The text decoder reads every literal
// through here; the structure around them (containers, keys, commas) is its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/json_value.h"

namespace tamsel::json {

// A number as read, before a codec checks its range.
struct Number {
  enum class Kind { UInt, Int, Float } kind = Kind::UInt;
  uint64_t u = 0;
  int64_t i = 0;
  double f = 0;
  std::string describe() const;  // "integer `5`", "floating point `1.5`"
};

struct TextOptions {
  // Lone UTF-16 surrogates in \u escapes become U+FFFD instead of failing (bridge input).
  bool lossy_surrogates = false;
};

namespace lexer {
inline constexpr const char* kEofValue = "EOF while parsing a value";
inline constexpr const char* kEofList = "EOF while parsing a list";
inline constexpr const char* kEofObject = "EOF while parsing an object";
inline constexpr const char* kEofString = "EOF while parsing a string";
}  // namespace lexer

// Reads tokens from the text at a byte position the decoder may move back to.
class Lexer {
 public:
  Lexer(std::string_view text, TextOptions o) : text_(text), opts_(o) {}

  // The byte at the position, or -1 at the end.
  int peek() const { return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1; }
  // Passes white space; then as peek().
  int skip_ws();
  void advance() { ++pos_; }
  std::size_t pos() const { return pos_; }
  void set_pos(std::size_t pos) { pos_ = pos; }

  // Positions are 1-based lines and byte columns of the last byte consumed.
  Error error_at(std::size_t index, std::string msg) const;
  Error here(std::string msg) const { return error_at(pos_, std::move(msg)); }
  // At the byte after the position: where a look at the next byte stopped.
  Error peek_error(std::string msg) const;
  // An error without a position gets the current one.
  Error place(Error e) const;

  static bool is_digit(int c) { return c >= '0' && c <= '9'; }
  static bool starts_number(int c) { return c == '-' || is_digit(c); }
  // Whether a literal starts with byte `c`.
  static bool starts_literal(int c) {
    return c == 'n' || c == 't' || c == 'f' || c == '"' || starts_number(c);
  }

  struct Literal {
    enum class Kind { Null, True, False, Number, String } kind = Kind::Null;
    Number number;     // Kind::Number
    std::string text;  // Kind::String, when kept
    // As the reader names a found value: "null", "boolean `true`", "integer `5`",
    // "string \"x\"".
    std::string describe() const;
  };
  // The literal at the position (whose first byte starts_literal accepts). With
  // `keep_string` false a string is checked but not built.
  Result<Literal> literal(bool keep_string = true);
  // A string's contents, read from just after its opening quote to past its closing one.
  Result<std::string> string_body(bool keep = true);

 private:
  // The rest of a word literal after its first byte ("rue" of true).
  Result<void> word(std::string_view rest);
  // At a '-' or a digit.
  Result<Number> number();

  std::string_view text_;
  TextOptions opts_;
  std::size_t pos_ = 0;
};

}  // namespace tamsel::json
