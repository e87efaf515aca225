// Regular expressions for the whole back end: PCRE2 in 8-bit UTF mode with Unicode
// properties (UCP), JIT when the platform has it, line feed as the only newline, and
// match, depth and heap limits so that no pattern can hang or exhaust memory.
//
// Subjects and patterns are UTF-8. Match offsets are byte offsets and always fall on
// character boundaries. A compiled Regex is immutable and may be used from several
// threads at once.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tamsel::regex {

struct Options {
  // Letters match regardless of case (Unicode simple case folding).
  bool case_insensitive = false;
  // ^ and $ also match at line starts and ends (lines end at a line feed); ^ also matches
  // after a line feed that ends the text. Without it, $ matches only at the very end.
  bool multi_line = false;
  // A match must begin where the search starts; lookbehinds still see the text before it.
  bool anchored = false;
};

enum class ErrorKind {
  Syntax,         // the pattern does not compile
  Limit,          // a match, depth, heap or JIT stack limit was hit while matching
  InvalidSubject, // the subject is not valid UTF-8
  Internal,       // any other matching failure (out of memory, ...)
};

struct Error {
  ErrorKind kind;
  // The engine's message ("missing closing parenthesis", "match limit exceeded", ...).
  std::string message;
  // For Syntax: the byte offset in the pattern where the engine gave up.
  std::size_t offset = 0;

  bool operator==(const Error&) const = default;
};

template <class T>
using Result = std::expected<T, Error>;

// `text` with a backslash before each of the characters that have a meaning in pattern
// syntax: # $ & ( ) * + - . ? [ ] \ ^ { } | ~ (every other character is kept as it is).
std::string escape(std::string_view text);

// A word boundary over the Unicode word class (Alphabetic, Mark, Nd, Pc, Join_Control):
// matches where the character before and the character after differ in being word
// characters (text start and end count as non-word). Use in place of \b.
std::string_view word_boundary();
// `pattern` between two word boundaries, not wrapped in a group of its own: an
// alternation a|b needs the boundary before a and after b only.
std::string whole_word(std::string_view pattern);

struct Span {
  std::size_t start;
  std::size_t end;
  bool operator==(const Span&) const = default;
};

class Regex;

// The groups of one match. Valid while the Regex and the subject live.
class Captures {
 public:
  // Group 0 is the whole match; nullopt for a group that does not exist or did not take
  // part in the match.
  std::optional<Span> group(std::size_t index) const;
  std::optional<Span> named(std::string_view name) const;
  // The text of a group; empty for a missing group.
  std::string_view text(std::size_t index) const;
  std::string_view named_text(std::string_view name) const;
  Span whole() const { return {spans_[0], spans_[1]}; }
  // Number of groups including group 0.
  std::size_t size() const { return spans_.size() / 2; }

 private:
  friend class Regex;
  static constexpr std::size_t kUnset = static_cast<std::size_t>(-1);
  std::string_view subject_;
  const Regex* regex_ = nullptr;
  std::vector<std::size_t> spans_;  // start, end pairs; kUnset for unset groups
};

// The expansion of a replacement template for one match:
//   "$$" gives "$"; "${name}" or "$name" (name = the longest run of ASCII letters, digits
//   and underscores) refers to a group: a decimal number is a group number, anything else
//   a group name; a missing or non-participating group gives empty text; "$" followed by
//   anything else, or "${" without a closing "}", is a plain "$".
void expand_replacement(std::string_view replacement, const Captures& caps, std::string& out);
std::string expand_replacement(std::string_view replacement, const Captures& caps);

struct Replaced {
  std::string text;
  std::size_t count = 0;
};

class Regex {
 public:
  static Result<Regex> compile(std::string_view pattern, const Options& options = {});

  // Number of capture groups, group 0 not included.
  std::size_t capture_count() const;
  // Index of a named group (the first of that name).
  std::optional<std::size_t> group_index(std::string_view name) const;

  // Calls `fn` for every match of `subject` in order: leftmost first, not overlapping; a
  // pattern that can match empty text yields empty matches too, except an empty match at
  // the offset where the previous match ended (the search then resumes one character
  // later). `fn` returns false to stop. Lookbehinds see the text before each restart.
  Result<void> for_each(std::string_view subject,
                        const std::function<bool(const Captures&)>& fn) const;
  // The same for a subject the caller has already checked to be valid UTF-8 (a text read
  // with fs::read_text, say): the check is not made again.
  Result<void> for_each_valid(std::string_view subject,
                              const std::function<bool(const Captures&)>& fn) const;
  // For a pattern compiled `anchored`: its matches in a subject already checked to be
  // valid UTF-8, tried at each place where `starts` matches (in order, one character on
  // after a place where it does not match, from the end of a match where it does), each
  // passed to `fn` until it returns false. A pattern of look-arounds around a literal
  // finds the same matches as for_each_valid when `starts` is the literal alone, and much
  // faster: the engine looks for a literal as fast as for any text, but tries a pattern
  // that begins with a look-around at every character. Patterns that can match empty
  // text are not for this.
  Result<void> for_each_at_valid(std::string_view subject, const Regex& starts,
                                 const std::function<bool(Span)>& fn) const;
  // Spans of every match, as for_each iterates them.
  Result<std::vector<Span>> find_all(std::string_view subject) const;
  // The first match starting at or after `start` (a character boundary).
  Result<std::optional<Span>> find(std::string_view subject, std::size_t start = 0) const;
  Result<bool> is_match(std::string_view subject) const;
  // Every match (as for_each iterates them) replaced by `replacement`, expanded with
  // expand_replacement when `expand` is true, inserted as it stands otherwise.
  Result<Replaced> replace_all(std::string_view subject, std::string_view replacement,
                               bool expand = true) const;

  struct Impl;

 private:
  friend class Captures;
  explicit Regex(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<const Impl> impl_;
};

}  // namespace tamsel::regex
