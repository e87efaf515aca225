/*
 * Turns numbers, strings and whole Values into JSON text, compact or indented. TextWriter appends
 * to out_ and keeps one Level per container opened by the caller; the count in it places commas
 * and line breaks, so begin and end calls must nest and a member's value must follow its key(). A
 * Value given whole is walked by value_at(), which carries its depth as an argument and pushes no
 * levels. With a sink, out_ is handed over whenever it is found to have reached the chunk size and
 * finish() sends the remainder; without one the text waits for take().
 */
#include "core/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "core/json_lexer.h"
#include "core/json_text_scan.h"

namespace tamsel::json {

// ---------------------------------------------------------------------------------------
// Number texts

namespace {

// Shortest round-trip digits and the decimal exponent of the last digit.
template <class F>
void shortest_digits(F v, std::string& digits, int& exp10) {
  // Expects a finite number without a sign, since a minus would land among the digits. 120.0
  // prints as 1.2e+02, which gives digits 12, exponent 2 and exp10 = 2 - 2 + 1 = 1: 12 times ten
  // to the 1.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view s(buf, static_cast<std::size_t>(res.ptr - buf));
  auto e = s.find('e');
  std::string_view mant = s.substr(0, e);
  int exponent = 0;
  // from_chars accepts a minus sign but not a plus, so a plus is stepped over.
  std::from_chars(s.data() + e + 1 + (s[e + 1] == '+' ? 1 : 0), s.data() + s.size(), exponent);
  digits.clear();
  for (char c : mant)
    if (c != '.') digits += c;
  // Trailing zeros of the mantissa are not significant.
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  exp10 = exponent - static_cast<int>(digits.size()) + 1;
}

// Chooses the layout by kk, the place of the decimal point counted from the first digit: 120.0 has
// d = 12, k = 1 and kk = 3. The two limits say how far kk may go up or down before an exponent is
// used.
template <class F>
std::string format_float(F v, int max_int_digits, int min_neg_kk) {
  // These words are not JSON. The writers below test isfinite() before they call, so the words
  // serve descriptions in messages.
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  std::string out;
  // signbit() also sees negative zero, which is written as -0.0.
  if (std::signbit(v)) out += '-';
  if (v == 0) {
    out += "0.0";
    return out;
  }
  std::string d;
  int k = 0;
  shortest_digits(std::fabs(v), d, k);
  const int length = static_cast<int>(d.size());
  const int kk = length + k;
  // A whole number: 12 with k = 1 is padded to 120 and gets ".0", so it still reads as a float.
  if (0 <= k && kk <= max_int_digits) {
    out += d;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (0 < kk && kk <= max_int_digits) {
    // The point falls inside the digits: 125 with k = -2 has kk = 1 and gives 1.25.
    out += d.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += d.substr(static_cast<std::size_t>(kk));
  } else if (min_neg_kk < kk && kk <= 0) {
    // A small fraction: 5 with k = -3 has kk = -2, so two zeros follow the point and the text is
    // 0.005.
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += d;
  } else if (length == 1) {
    // A single digit takes no point: 1e20 has kk = 21, hence the exponent 20.
    out += d;
    out += 'e';
    out += std::to_string(kk - 1);
  } else {
    out += d[0];
    out += '.';
    out += d.substr(1);
    out += 'e';
    out += std::to_string(kk - 1);
  }
  return out;
}

}  // namespace

// Plain notation holds for kk from -4 to 16: 0.00001 and 1e15 are written out, while 1e-6 and 1e16
// keep the exponent.
std::string format_f64(double d) { return format_float(d, 16, -5); }
// Here kk may run from -5 to 13: 0.000001 and 1e12 are written out, 1e-7 and 1e13 are not.
std::string format_f32(float f) { return format_float(f, 13, -6); }

std::string Number::describe() const {
  switch (kind) {
    case Kind::UInt: return "integer `" + std::to_string(u) + "`";
    case Kind::Int: return "integer `" + std::to_string(i) + "`";
    case Kind::Float: return "floating point `" + format_f64(f) + "`";
  }
  return {};
}

// ---------------------------------------------------------------------------------------
// Writer

namespace {

// Appends the JSON string literal of `s`, copying runs that need no escape in one go.
void append_quoted(std::string& out, std::string_view s) {
  out += '"';
  const char* p = s.data();
  const char* const end = p + s.size();
  // `run` marks the first byte not yet copied and moves only past an escaped byte. For a"b the
  // quote triggers a copy of a and then the escape; b is copied after the loop.
  const char* run = p;
  while (p < end) {
    p += detail::plain_run<false>(p, end);
    if (p >= end) break;
    auto c = static_cast<unsigned char>(*p);
    const char* esc = nullptr;
    switch (c) {
      case '"': esc = "\\\""; break;
      case '\\': esc = "\\\\"; break;
      case '\b': esc = "\\b"; break;
      case '\f': esc = "\\f"; break;
      case '\n': esc = "\\n"; break;
      case '\r': esc = "\\r"; break;
      case '\t': esc = "\\t"; break;
      default:
        if (c >= 0x20) {
          ++p;
          continue;
        }
    }
    out.append(run, static_cast<std::size_t>(p - run));
    if (esc) {
      out += esc;
    } else {
      // Only bytes below 0x20 get here, so the escape is six characters and fits with its closing
      // zero.
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    }
    run = ++p;
  }
  out.append(run, static_cast<std::size_t>(end - run));
  out += '"';
}

}  // namespace

std::string quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  append_quoted(out, s);
  return out;
}

// The options are copied but the sink is kept as a pointer, so the function must outlive the
// writer.
TextWriter::TextWriter(const WriteOptions& o, const std::function<bool(std::string_view)>* sink)
    : o_(o), sink_(sink) {}

void TextWriter::flush() {
  // After the sink has returned false, later text is still produced but dropped here, so the
  // buffer does not keep growing.
  if (sink_ok_ && !out_.empty()) sink_ok_ = (*sink_)(out_);
  out_.clear();
}

bool TextWriter::finish() {
  // Without a sink the text stays in place for take(), and the result is true.
  if (sink_) flush();
  return sink_ok_;
}

void TextWriter::newline(std::size_t level) {
  out_ += '\n';
  out_.append(level * 2, ' ');
}

void TextWriter::element_prefix() {
  // Serves array elements and, through key(), object members; a container must be open. The count
  // before the increment decides the comma, so the first entry gets none.
  Level& l = levels_.back();
  if (l.count++) out_ += ',';
  if (o_.pretty) newline(levels_.size());
}

void TextWriter::uint(uint64_t u) {
  item();
  // The longest uint64_t has 20 digits, so the buffer cannot run out. Numbers do not test for a
  // flush; a later string, value or close does.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, u);
  out_.append(buf, r.ptr);
}

void TextWriter::sint(int64_t i) {
  item();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, i);
  out_.append(buf, r.ptr);
}

void TextWriter::f64(double d) {
  item();
  // JSON has no NaN or infinity, so null stands in for them.
  out_ += std::isfinite(d) ? format_f64(d) : "null";
}

namespace {
void append_f32(std::string& out, float f, const WriteOptions& o) {
  if (!std::isfinite(f)) {
    if (!o.f32_finite) {
      out += "null";
      return;
    }
    // An infinity becomes the largest finite float of its sign, about 3.4e38.
    f = std::isnan(f) ? 0.0f
                      : (f > 0 ? std::numeric_limits<float>::max()
                               : std::numeric_limits<float>::lowest());
  }
  // 0.1f comes out as 0.10000000149011612 when widened and as 0.1 otherwise.
  out += o.f32_widened ? format_f64(static_cast<double>(f)) : format_f32(f);
}
}  // namespace

void TextWriter::f32(float f) {
  item();
  append_f32(out_, f, o_);
}

void TextWriter::string(std::string_view s) {
  item();
  append_quoted(out_, s);
  maybe_flush();
}

void TextWriter::value(const Value& v) {
  item();
  // Starting from the number of open containers makes the nested lines indent on from the caller's
  // own depth.
  value_at(v, levels_.size());
}

void TextWriter::begin_object() {
  item();
  out_ += '{';
  // The true flag makes item() write nothing before a member's value, as key() has already placed
  // the separator.
  levels_.push_back(Level{0, true});
}

void TextWriter::key(std::string_view k) {
  element_prefix();
  append_quoted(out_, k);
  out_ += o_.pretty ? ": " : ":";
}

void TextWriter::begin_array() {
  item();
  out_ += '[';
  levels_.push_back(Level{0, false});
}

void TextWriter::close(char c) {
  // Read before the pop, because it decides whether the closing bracket gets its own line; an
  // empty container stays {} or [].
  const std::size_t n = levels_.back().count;
  levels_.pop_back();
  if (o_.pretty && n) newline(levels_.size());
  out_ += c;
  maybe_flush();
}

void TextWriter::end_object() { close('}'); }
void TextWriter::end_array() { close(']'); }

void TextWriter::number(const Value& v) {
  char buf[32];
  switch (v.type()) {
    case Value::Type::UInt: {
      auto r = std::to_chars(buf, buf + sizeof buf, v.as_uint());
      out_.append(buf, r.ptr);
      break;
    }
    case Value::Type::Int: {
      auto r = std::to_chars(buf, buf + sizeof buf, v.as_int());
      out_.append(buf, r.ptr);
      break;
    }
    case Value::Type::Double: {
      double d = v.as_double();
      out_ += std::isfinite(d) ? format_f64(d) : "null";
      break;
    }
    case Value::Type::Float: append_f32(out_, v.as_float(), o_); break;
    default: break;
  }
}

// `m` lists the members in output order. `level` is the depth of the object itself: members go one
// deeper and the closing brace returns to it.
void TextWriter::members(const Value::Member* const* m, std::size_t n, std::size_t level) {
  out_ += '{';
  for (std::size_t i = 0; i < n; ++i) {
    if (i) out_ += ',';
    if (o_.pretty) newline(level + 1);
    append_quoted(out_, m[i]->first);
    out_ += o_.pretty ? ": " : ":";
    value_at(m[i]->second, level + 1);
  }
  if (o_.pretty && n) newline(level);
  out_ += '}';
}

void TextWriter::object_at(const Value::Object& obj, std::size_t level) {
  // Records have a few dozen members at most: their order is built on the stack and
  // sorted by insertion (stable, as the order of repeated keys must be kept).
  constexpr std::size_t kSmall = 32;
  if (obj.size() <= kSmall) {
    const Value::Member* m[kSmall];
    std::size_t n = 0;
    for (const auto& x : obj) {
      const Value::Member* cur = &x;
      std::size_t j = n++;
      // The strict comparison stops at an equal key, which keeps repeats in their order. With keys
      // b, a, c, the a pushes b up one place and c stays last.
      if (o_.sort_keys)
        for (; j > 0 && cur->first < m[j - 1]->first; --j) m[j] = m[j - 1];
      m[j] = cur;
    }
    members(m, n, level);
    return;
  }
  std::vector<const Value::Member*> m;
  m.reserve(obj.size());
  for (const auto& x : obj) m.push_back(&x);
  // Has to give the same order as the insertion above, hence the stable sort on the same
  // comparison.
  if (o_.sort_keys)
    std::stable_sort(m.begin(), m.end(), [](const Value::Member* a, const Value::Member* b) {
      return a->first < b->first;
    });
  members(m.data(), m.size(), level);
}

void TextWriter::value_at(const Value& v, std::size_t level) {
  switch (v.type()) {
    case Value::Type::Null: out_ += "null"; break;
    case Value::Type::Bool: out_ += v.as_bool() ? "true" : "false"; break;
    case Value::Type::String: append_quoted(out_, v.as_string()); break;
    case Value::Type::Array: {
      const auto& a = v.as_array();
      out_ += '[';
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (i) out_ += ',';
        if (o_.pretty) newline(level + 1);
        value_at(a[i], level + 1);
      }
      if (o_.pretty && !a.empty()) newline(level);
      out_ += ']';
      break;
    }
    case Value::Type::Object: object_at(v.as_object(), level); break;
    // The types left over are the four numeric ones, which are those number() writes.
    default: number(v);
  }
  // This also runs for nested values, so a large tree leaves in pieces. A string is not split, so
  // a piece can be longer than the chunk size.
  maybe_flush();
}

std::string gather(const WriteOptions& o, const std::function<void(TextWriter&)>& fill) {
  std::vector<std::string> pieces;
  // Collecting pieces avoids regrowing and recopying one long string. `s` views the writer's
  // buffer, which is cleared after the call, so its bytes must be copied.
  const std::function<bool(std::string_view)> keep = [&](std::string_view s) {
    pieces.emplace_back(s);
    return true;
  };
  TextWriter w(o, &keep);
  fill(w);
  // take() and not finish(): the tail is still in the buffer and need not pass through `keep`. A
  // text that never filled a chunk is returned as it is.
  std::string rest = w.take();
  if (pieces.empty()) return rest;
  std::size_t total = rest.size();
  for (const auto& p : pieces) total += p.size();
  std::string out;
  out.reserve(total);
  for (const auto& p : pieces) out += p;
  out += rest;
  return out;
}

std::string write(const Value& v, const WriteOptions& o) {
  return gather(o, [&](TextWriter& w) { w.value(v); });
}

bool write_chunked(const Value& v, const WriteOptions& o,
                   const std::function<bool(std::string_view)>& sink) {
  TextWriter w(o, &sink);
  // Twice the chunk size leaves room for the entry that crosses the limit, unless it is very long.
  w.reserve(2 << 16);
  w.value(v);
  return w.finish();
}


}  // namespace tamsel::json
