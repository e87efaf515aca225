/*
 * Pulls typed values out of JSON text: codecs ask for a string, number, key or container, and the
 * lexer moves forward from where it stands. A container is read with enter, then next_key or
 * next_element until nothing comes back, then leave, which consumes the closing bracket. Between
 * calls the state is a stack of open containers, the nesting levels still allowed and whether a
 * colon is owed after the last key.
 */
#include <optional>
#include <string>
#include <vector>

#include "core/json_codec.h"
#include "core/json_decoder.h"

namespace tamsel::json {

using namespace lexer;

TextDecoder::TextDecoder(std::string_view text, TextOptions o) : lex_(text, o) {}

Error TextDecoder::fix(Error e) { return lex_.place(std::move(e)); }

// The colon after a key is read lazily, by the call that reads the value, so a codec that refuses
// the key itself (a duplicate, say) stops with the position still just behind the key. The flag is
// cleared first: a second call for the same value does nothing, and the readers can hand over to
// invalid_type_here.
Result<void> TextDecoder::colon() {
  if (!pending_colon_) return {};
  pending_colon_ = false;
  int c = lex_.skip_ws();
  if (c == ':') {
    lex_.advance();
    return {};
  }
  if (c == -1) return err(lex_.peek_error(kEofObject));
  return err(lex_.peek_error("expected `:`"));
}

Error TextDecoder::invalid_type_here(std::string_view expected) {
  if (auto c = colon(); !c) return c.error();
  const int c = lex_.skip_ws();
  Error e;
  if (c == '[') {
    e = invalid_type("sequence", expected);
  } else if (c == '{') {
    e = invalid_type("map", expected);
  } else if (Lexer::starts_literal(c)) {
    // Reading the literal lets the error quote it and moves the position past it. A malformed one,
    // such as tru, gives the lexer's own error instead.
    auto lit = lex_.literal();
    if (!lit) return lit.error();
    e = invalid_type(lit->describe(), expected);
  } else {
    return lex_.peek_error("expected value");
  }
  return fix(std::move(e));
}

// On false no more than the colon and white space are consumed, so another reader can take the
// value next. The end of the text also gives false, leaving that reader to report it.
Result<bool> TextDecoder::take_null() {
  if (auto c = colon(); !c) return err(std::move(c.error()));
  if (lex_.skip_ws() != 'n') return false;
  if (auto r = lex_.literal(); !r) return err(std::move(r.error()));
  return true;
}

Result<std::string> TextDecoder::read_string(std::string_view expected) {
  if (auto c = colon(); !c) return err(std::move(c.error()));
  int c = lex_.skip_ws();
  // Tested before the type, because invalid_type_here would answer the end of the text with
  // "expected value".
  if (c == -1) return err(lex_.peek_error(kEofValue));
  if (c != '"') return err(invalid_type_here(expected));
  lex_.advance();
  return lex_.string_body();
}

Result<bool> TextDecoder::read_bool(std::string_view expected) {
  if (auto c = colon(); !c) return err(std::move(c.error()));
  int c = lex_.skip_ws();
  if (c == -1) return err(lex_.peek_error(kEofValue));
  if (c != 't' && c != 'f') return err(invalid_type_here(expected));
  auto lit = lex_.literal();
  if (!lit) return err(std::move(lit.error()));
  return lit->kind == Lexer::Literal::Kind::True;
}

Result<Number> TextDecoder::read_number(std::string_view expected) {
  if (auto c = colon(); !c) return err(std::move(c.error()));
  int c = lex_.skip_ws();
  if (c == -1) return err(lex_.peek_error(kEofValue));
  if (!Lexer::starts_number(c)) return err(invalid_type_here(expected));
  auto lit = lex_.literal();
  if (!lit) return err(std::move(lit.error()));
  return lit->number;
}

Result<Decoder::Shape> TextDecoder::enter(std::string_view expected, bool map_ok, bool seq_ok) {
  if (auto c = colon(); !c) return err(std::move(c.error()));
  int c = lex_.skip_ws();
  if (c == -1) return err(lex_.peek_error(kEofValue));
  Shape shape;
  if (c == '{' && map_ok)
    shape = Shape::Map;
  else if (c == '[' && seq_ok)
    shape = Shape::Seq;
  else
    return err(invalid_type_here(expected));
  // The level that brings the count to zero is already refused: with 3 left, two nested containers
  // open and the third fails. A failed enter pushes no frame, so leave may follow only a
  // successful one.
  if (--depth_left_ == 0) return err(lex_.peek_error("recursion limit exceeded"));
  lex_.advance();
  frames_.push_back(Frame{shape});
  return shape;
}

// Gives nothing at the closing bracket, which stays unread for leave, and otherwise the first byte
// of the next item, also unread. In [1,] the second call passes the comma and returns the ], which
// next_element turns into the trailing comma error.
Result<std::optional<int>> TextDecoder::next_item(char close) {
  Frame& f = frames_.back();
  const int c = lex_.skip_ws();
  if (c == close) return std::optional<int>{};
  if (c == ',' && !f.first) {
    lex_.advance();
    return lex_.skip_ws();
  }
  if (c == -1) return err(lex_.peek_error(close == '}' ? kEofObject : kEofList));
  if (!f.first) return err(lex_.peek_error(close == '}' ? "expected `,` or `}`" : "expected `,` or `]`"));
  f.first = false;
  return c;
}

Result<std::optional<std::string>> TextDecoder::next_key() {
  auto item = next_item('}');
  if (!item) return err(std::move(item.error()));
  if (!*item) return std::optional<std::string>{};
  const int next = **item;
  if (next == '"') {
    lex_.advance();
    auto key = lex_.string_body();
    if (!key) return err(std::move(key.error()));
    pending_colon_ = true;
    return std::optional<std::string>(std::move(*key));
  }
  if (next == '}') return err(lex_.peek_error("trailing comma"));
  if (next == -1) return err(lex_.peek_error(kEofValue));
  return err(lex_.peek_error("key must be a string"));
}

Result<bool> TextDecoder::next_element() {
  auto item = next_item(']');
  if (!item) return err(std::move(item.error()));
  if (!*item) return false;
  const int next = **item;
  if (next == ']') return err(lex_.peek_error("trailing comma"));
  if (next == -1) return err(lex_.peek_error(kEofValue));
  return true;
}

// Codecs pass a failure in here rather than returning it at once, so that the frame and its depth
// level are given back on errors too.
Result<void> TextDecoder::leave(Result<void> inner) {
  Shape shape = frames_.back().shape;
  frames_.pop_back();
  ++depth_left_;
  // Still set when a key was refused before its value was read; it must not carry over into the
  // enclosing container.
  pending_colon_ = false;
  const char close = shape == Shape::Map ? '}' : ']';
  int c = lex_.skip_ws();
  if (!inner) {
    // The end of the container is still looked at, so the error stands where reading
    // stopped after it.
    if (c == close) {
      lex_.advance();
    } else if (c == ',' && shape == Shape::Seq) {
      lex_.advance();
      lex_.skip_ws();
    }
    return err(fix(std::move(inner.error())));
  }
  if (c == close) {
    lex_.advance();
    return {};
  }
  if (c == ',') {
    // The reader stopped before the elements ran out: after two of [1,2,3] the 3 gives trailing
    // characters, while [1,2,] gives trailing comma.
    if (shape == Shape::Seq) {
      lex_.advance();
      if (lex_.skip_ws() == ']') return err(lex_.peek_error("trailing comma"));
      return err(lex_.peek_error("trailing characters"));
    }
    return err(lex_.peek_error("trailing comma"));
  }
  if (c == -1) return err(lex_.peek_error(shape == Shape::Map ? kEofObject : kEofList));
  return err(lex_.peek_error("trailing characters"));
}

Result<void> TextDecoder::skip() {
  if (auto c = colon(); !c) return c;
  // Iterative, so that a deeply nested value that nobody reads cannot exhaust the stack.
  // The skipped value's levels count against the same limit as the levels read.
  int depth_left = depth_left_;
  // The stack holds the containers around enclosing, the one whose item is read next. For
  // [1,{"a":2}] the [ moves to the stack when the { opens; after the 2 the } closes, the [ is
  // popped back into cur, and the ] ends the skip with the stack empty.
  std::vector<char> stack;
  std::optional<char> enclosing;
  while (true) {
    int c = lex_.skip_ws();
    if (c == -1) return err(lex_.peek_error(kEofValue));
    std::optional<char> frame;
    if (c == '[' || c == '{') {
      if (--depth_left == 0) return err(lex_.peek_error("recursion limit exceeded"));
      if (enclosing) stack.push_back(*enclosing);
      enclosing.reset();
      lex_.advance();
      frame = static_cast<char>(c);
    } else if (Lexer::starts_literal(c)) {
      if (auto lit = lex_.literal(false); !lit) return err(std::move(lit.error()));
    } else {
      return err(lex_.peek_error("expected value"));
    }
    bool accept_comma;
    char cur;
    if (frame) {
      // Just after an opening bracket a closing one may follow, but not a comma.
      accept_comma = false;
      cur = *frame;
    } else if (enclosing) {
      accept_comma = true;
      cur = *enclosing;
      enclosing.reset();
    } else if (!stack.empty()) {
      accept_comma = true;
      cur = stack.back();
      stack.pop_back();
    } else {
      return {};
    }
    while (true) {
      int p = lex_.skip_ws();
      if (p == ',' && accept_comma) {
        lex_.advance();
        break;
      }
      if ((p == ']' && cur == '[') || (p == '}' && cur == '{')) {
        lex_.advance();
        ++depth_left;
        if (stack.empty()) return {};
        cur = stack.back();
        stack.pop_back();
        // The closed container was itself an item of this one, so a comma or a closing bracket
        // must come next.
        accept_comma = true;
        continue;
      }
      if (p == -1) return err(lex_.peek_error(cur == '[' ? kEofList : kEofObject));
      if (accept_comma)
        return err(lex_.peek_error(cur == '[' ? "expected `,` or `]`" : "expected `,` or `}`"));
      break;
    }
    // The key and its colon are passed here, so the next turn of the loop begins at a value for
    // both kinds of container.
    if (cur == '{') {
      int p = lex_.skip_ws();
      if (p == -1) return err(lex_.peek_error(kEofObject));
      if (p != '"') return err(lex_.peek_error("key must be a string"));
      lex_.advance();
      auto s = lex_.string_body(false);
      if (!s) return err(std::move(s.error()));
      p = lex_.skip_ws();
      if (p == -1) return err(lex_.peek_error(kEofObject));
      if (p != ':') return err(lex_.peek_error("expected `:`"));
      lex_.advance();
    }
    enclosing = cur;
  }
}

namespace {
Value literal_value(Lexer::Literal&& lit) {
  using Kind = Lexer::Literal::Kind;
  switch (lit.kind) {
    case Kind::Null: return Value();
    case Kind::True: return Value(true);
    case Kind::False: return Value(false);
    case Kind::String: return Value(std::move(lit.text));
    case Kind::Number: break;
  }
  switch (lit.number.kind) {
    case Number::Kind::UInt: return Value(lit.number.u);
    case Number::Kind::Int: return Value(lit.number.i);
    case Number::Kind::Float: break;
  }
  return Value(lit.number.f);
}
}  // namespace

// Expects a pending colon to be consumed already. It recurses once per nested container, bounded
// by the depth limit in enter.
Result<Value> TextDecoder::capture_value() {
  const int c = lex_.skip_ws();
  if (c == -1) return err(lex_.peek_error(kEofValue));
  if (Lexer::starts_literal(c)) {
    auto lit = lex_.literal();
    if (!lit) return err(std::move(lit.error()));
    return literal_value(std::move(*lit));
  }
  if (c != '[' && c != '{') return err(lex_.peek_error("expected value"));
  auto shape = enter("", true, true);
  if (!shape) return err(std::move(shape.error()));
  Value out = *shape == Shape::Map ? Value::object() : Value::array();
  Result<void> inner;
  while (true) {
    if (*shape == Shape::Map) {
      auto k = next_key();
      if (!k) {
        // Breaks rather than returns, so that leave still runs for this container.
        inner = err(std::move(k.error()));
        break;
      }
      if (!*k) break;
      // The nested call looks straight at the next byte and would refuse a colon there.
      if (auto col = colon(); !col) {
        inner = col;
        break;
      }
      auto v = capture_value();
      if (!v) {
        inner = err(std::move(v.error()));
        break;
      }
      out.add(std::move(**k), std::move(*v));
    } else {
      auto more = next_element();
      if (!more) {
        inner = err(std::move(more.error()));
        break;
      }
      if (!*more) break;
      auto v = capture_value();
      if (!v) {
        inner = err(std::move(v.error()));
        break;
      }
      out.push_back(std::move(*v));
    }
  }
  if (auto l = leave(std::move(inner)); !l) return err(std::move(l.error()));
  return out;
}

Result<Value> TextDecoder::capture() {
  if (auto c = colon(); !c) return err(std::move(c.error()));
  return capture_value();
}

// Reading a value stops right behind it, so this is what refuses left-over text such as the 2 in
// "1 2".
Result<void> TextDecoder::finish() {
  if (lex_.skip_ws() != -1) return err(lex_.peek_error("trailing characters"));
  return {};
}

// Frames are saved as a count, plus the top one's first flag, which next_item changes while the
// container stays open.
std::optional<Decoder::Mark> TextDecoder::mark() const {
  Mark m;
  m.pos = lex_.pos();
  m.depth_left = depth_left_;
  m.pending_colon = pending_colon_;
  m.frames = frames_.size();
  m.top_first = !frames_.empty() && frames_.back().first;
  return m;
}

// The containers open at the mark must still be open: resize drops frames pushed since, but a
// count cannot restore the shape of one that was popped.
void TextDecoder::rewind(const Mark& m) {
  lex_.set_pos(m.pos);
  depth_left_ = m.depth_left;
  pending_colon_ = m.pending_colon;
  frames_.resize(m.frames, Frame{Shape::Map});
  if (!frames_.empty()) frames_.back().first = m.top_first;
}

Result<Value> parse(std::string_view text, TextOptions o) {
  TextDecoder d(text, o);
  auto v = d.capture();
  if (!v) return v;
  if (auto f = d.finish(); !f) return err(std::move(f.error()));
  return v;
}


}  // namespace tamsel::json
