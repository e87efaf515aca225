/*
 * Turns JSON text into values and back, and words the errors for both directions. TextWriter
 * appends to one buffer and hands full pieces to an optional sink; streamed calls and whole Value
 * trees share its indent levels. The two decoders offer the same pull interface: TextDecoder walks
 * the text by a byte position, ValueDecoder walks a tree already in memory. A caller enters a
 * container, asks for the next key or element, reads that value, and then calls leave, which
 * checks the end and closes the frame even after an error. Errors are mostly built without a
 * position and are given one by the decoder that knows where reading stands.
 */
#include "core/json.h"

#include "core/unicode.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <functional>
#include <limits>

namespace tamsel::json {

// ---------------------------------------------------------------------------------------
// Error

std::string Error::to_string() const {
  // An error with no position is printed bare, as happens when the value came from a tree and
  // there is no text to point into.
  if (!has_position()) return message;
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// Sets the message alone. A decoder's fix or leave adds the line and column later, so code that
// builds errors need not know where reading stands.
Error custom(std::string message) { return Error{std::move(message)}; }

Error invalid_type(std::string_view found, std::string_view expected) {
  std::string m = "invalid type: ";
  m += found;
  m += ", expected ";
  m += expected;
  return custom(std::move(m));
}

// Unlike invalid_type, this is for a value of the right kind outside its range: -1 read as an
// unsigned number gives "invalid value: integer `-1`, expected ...", while 1.5 is an invalid type.
Error invalid_value(std::string_view found, std::string_view expected) {
  std::string m = "invalid value: ";
  m += found;
  m += ", expected ";
  m += expected;
  return custom(std::move(m));
}

Error invalid_length(std::size_t len, std::string_view expected) {
  std::string m = "invalid length " + std::to_string(len) + ", expected ";
  m += expected;
  return custom(std::move(m));
}

Error missing_field(std::string_view key) {
  return custom("missing field `" + std::string(key) + "`");
}

Error duplicate_field(std::string_view key) {
  return custom("duplicate field `" + std::string(key) + "`");
}

namespace {
// "expected `a`", "expected `a` or `b`", "expected one of `a`, `b`, `c`".
std::string expected_names(std::span<const std::string_view> names) {
  // The list must not be empty, as zero names would fall into the "one of" branch and end in
  // nothing. Both callers test for that first.
  std::string m = "expected ";
  auto tick = [](std::string_view v) { return "`" + std::string(v) + "`"; };
  if (names.size() == 1) {
    m += tick(names[0]);
  } else if (names.size() == 2) {
    m += tick(names[0]) + " or " + tick(names[1]);
  } else {
    m += "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i) m += ", ";
      m += tick(names[i]);
    }
  }
  return m;
}
}  // namespace

// For the name "x" and the fields "a" and "b" the text is: unknown field `x`, expected `a` or `b`.
Error unknown_field(std::string_view name, std::span<const std::string_view> fields) {
  std::string m = "unknown field `" + std::string(name) + "`, ";
  m += fields.empty() ? std::string("there are no fields") : expected_names(fields);
  return custom(std::move(m));
}

Error unknown_variant(std::string_view name, std::span<const std::string_view> variants) {
  std::string m = "unknown variant `" + std::string(name) + "`, ";
  if (variants.empty()) {
    m += "there are no variants";
    return custom(std::move(m));
  }
  m += expected_names(variants);
  return custom(std::move(m));
}

// ---------------------------------------------------------------------------------------
// Number texts

namespace {

// Shortest round-trip digits and the decimal exponent of the last digit.
template <class F>
void shortest_digits(F v, std::string& digits, int& exp10) {
  char buf[64];
  // Without a precision, to_chars gives the fewest digits that read back as the same F, so a float
  // and a double of equal value can get different digits.
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view s(buf, static_cast<std::size_t>(res.ptr - buf));
  auto e = s.find('e');
  std::string_view mant = s.substr(0, e);
  int exponent = 0;
  // from_chars takes a leading '-' but not a '+', so the plus sign that to_chars writes is stepped
  // over.
  std::from_chars(s.data() + e + 1 + (s[e + 1] == '+' ? 1 : 0), s.data() + s.size(), exponent);
  digits.clear();
  for (char c : mant)
    if (c != '.') digits += c;
  // Trailing zeros of the mantissa are not significant.
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  // Moves the exponent from the first digit to the last. For 1234.5 the text is "1.2345e+03":
  // digits "12345", exponent 3, so exp10 = 3 - 5 + 1 = -1, and 12345 x 10^-1 is the number again.
  exp10 = exponent - static_cast<int>(digits.size()) + 1;
}

// Lays out the shortest digits in plain or exponent form. kk is where the decimal point falls,
// counted from the first digit: plain form is used while min_neg_kk < kk <= max_int_digits, and
// outside that range the exponent written is kk - 1. Whole numbers keep a ".0", so that they read
// back as floats and not as integers.
template <class F>
std::string format_float(F v, int max_int_digits, int min_neg_kk) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  std::string out;
  // signbit is asked instead of v < 0 because negative zero compares equal to zero; it comes out
  // as "-0.0".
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
  // Whole numbers: the digits, then k zeros. 1e15 has k = 15 and kk = 16 and is written out in
  // full by format_f64, while 1e16 has kk = 17 and becomes "1e16".
  if (0 <= k && kk <= max_int_digits) {
    out += d;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (0 < kk && kk <= max_int_digits) {
    // The point falls inside the digits: "12345" with k = -1 has kk = 4 and gives "1234.5".
    out += d.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += d.substr(static_cast<std::size_t>(kk));
  } else if (min_neg_kk < kk && kk <= 0) {
    // Small numbers: -kk zeros follow the point. 0.001 has the digit "1", k = -3 and kk = -2, so
    // two zeros are put in before the 1.
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += d;
  } else if (length == 1) {
    out += d;
    out += 'e';
    out += std::to_string(kk - 1);
  } else {
    // 1.5e-7 has the digits "15", k = -8 and kk = -6, so the exponent written is kk - 1 = -7. A
    // single digit takes the branch above and gets no point.
    out += d[0];
    out += '.';
    out += d.substr(1);
    out += 'e';
    out += std::to_string(kk - 1);
  }
  return out;
}

}  // namespace

// The limits set where the exponent form begins: 0.00001 (kk = -4) is still plain here and 1e-6
// (kk = -5) is not. For format_f32 below, 0.000001 is still plain and 1e-7 is not, and 1e13 is
// already in exponent form.
std::string format_f64(double d) { return format_float(d, 16, -5); }
std::string format_f32(float f) { return format_float(f, 13, -6); }

std::string Number::describe() const {
  switch (kind) {
    case Kind::UInt: return "integer `" + std::to_string(u) + "`";
    case Kind::Int: return "integer `" + std::to_string(i) + "`";
    case Kind::Float: return "floating point `" + format_f64(f) + "`";
  }
  return {};
}

namespace {

void append_hex_escape(std::string& out, unsigned cp) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "\\u{%x}", cp);
  out += buf;
}

// Decodes one UTF-8 sequence at s[i]; returns its length, or 0 when invalid.
std::size_t utf8_seq(std::string_view s, std::size_t i, unsigned& cp) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned c = b(i);
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  std::size_t len;
  unsigned min;
  // The lead byte gives the length, the first payload bits and the smallest code point that needs
  // this length. A continuation byte (0x80 to 0xBF) matches none of the patterns and returns 0.
  if ((c & 0xE0) == 0xC0) {
    len = 2, cp = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3, cp = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is invalid; this test must come before the loop
  // reads its later bytes.
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // Refuses overlong forms, values past the Unicode range and surrogates. The bytes C0 80 decode
  // to 0, which is below the two-byte minimum of 0x80, so they do not pass as a NUL.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}


}  // namespace

// Quotes a string for an error message, not for JSON output. Invalid UTF-8 is replaced, so the
// message itself is valid text whatever the input held.
std::string describe_string(std::string_view s) {
  std::string out = "string \"";
  for (std::size_t i = 0; i < s.size();) {
    unsigned cp = 0;
    std::size_t n = utf8_seq(s, i, cp);
    if (n == 0) {
      // One U+FFFD stands for one bad byte, and decoding is tried again at the very next byte, so
      // valid text after the bad byte is kept.
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case 0: out += "\\0"; break;
      default:
        // C0 controls, DEL and the C1 range are shown as escapes, so a message cannot carry raw
        // control characters to a terminal or a log.
        if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0))
          append_hex_escape(out, cp);
        else
          out.append(s.substr(i, n));
    }
    i += n;
  }
  out += '"';
  return out;
}

std::string describe(const Value& v) {
  switch (v.type()) {
    case Value::Type::Null: return "null";
    case Value::Type::Bool: return v.as_bool() ? "boolean `true`" : "boolean `false`";
    case Value::Type::UInt: return "integer `" + std::to_string(v.as_uint()) + "`";
    case Value::Type::Int: return "integer `" + std::to_string(v.as_int()) + "`";
    case Value::Type::Double:
    case Value::Type::Float: return "floating point `" + format_f64(v.as_double()) + "`";
    case Value::Type::String: return describe_string(v.as_string());
    case Value::Type::Array: return "sequence";
    case Value::Type::Object: return "map";
  }
  return {};
}

// ---------------------------------------------------------------------------------------
// Value

double Value::as_double() const {
  // Numbers of all four kinds are widened to double, with integers beyond 2^53 rounded; a value
  // that is not a number gives 0, so a caller that must tell the two apart checks the type first.
  switch (type()) {
    case Type::UInt: return static_cast<double>(as_uint());
    case Type::Int: return static_cast<double>(as_int());
    case Type::Double: return std::get<double>(v_);
    case Type::Float: return static_cast<double>(std::get<float>(v_));
    default: return 0;
  }
}

const Value* Value::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  const auto& o = as_object();
  // Searches from the back, so that of repeated keys the last one wins, the same choice
  // normalize_maps makes.
  for (auto it = o.rbegin(); it != o.rend(); ++it)
    if (it->first == key) return &it->second;
  return nullptr;
}

Value* Value::find(std::string_view key) {
  return const_cast<Value*>(static_cast<const Value*>(this)->find(key));
}

// Replaces the member that find would return, keeping its place, or appends a new one. The
// reference returned points into the object's storage, so a later insertion may leave it dangling.
Value& Value::set(std::string key, Value v) {
  if (Value* existing = find(key)) {
    *existing = std::move(v);
    return *existing;
  }
  auto& o = as_object();
  o.emplace_back(std::move(key), std::move(v));
  return o.back().second;
}

bool Value::erase(std::string_view key) {
  auto& o = as_object();
  auto n = o.size();
  // Removes each member of that name and not just the last, since an earlier duplicate would
  // otherwise become visible to find.
  std::erase_if(o, [&](const Member& m) { return m.first == key; });
  return o.size() != n;
}

// Brings a tree to one form: members sorted by key and each key once, children before their
// parent. {"b":1,"a":2,"b":3} sorts to a:2, b:1, b:3, and the later b overwrites the earlier,
// leaving {"a":2,"b":3}. The sort must be stable, or which duplicate survives would be left to
// chance.
void normalize_maps(Value& v) {
  if (v.is_array()) {
    for (auto& x : v.as_array()) normalize_maps(x);
  } else if (v.is_object()) {
    auto& o = v.as_object();
    for (auto& m : o) normalize_maps(m.second);
    std::stable_sort(o.begin(), o.end(),
                     [](const Value::Member& a, const Value::Member& b) { return a.first < b.first; });
    Value::Object out;
    out.reserve(o.size());
    for (auto& m : o) {
      if (!out.empty() && out.back().first == m.first)
        out.back().second = std::move(m.second);
      else
        out.push_back(std::move(m));
    }
    o = std::move(out);
  }
}

// ---------------------------------------------------------------------------------------
// Writer

namespace {

// The length of the run at `p` (before `end`) that a string can copy as it stands: bytes
// that are not a quote, a backslash or a control character, and, when `ascii_only`, not
// part of a multi-byte sequence either. Sixteen bytes are tested at a time, then eight.
template <bool ascii_only>
std::size_t plain_run(const char* p, const char* const end) {
  const char* const start = p;
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\');
  const __m128i below_blank = _mm_set1_epi8(0x20), last_control = _mm_set1_epi8(0x1F);
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // For the control test in the branch without ascii_only, the unsigned minimum of a byte and
    // 0x1F equals the byte exactly when it is at most 0x1F; a signed comparison would wrongly
    // catch bytes from 0x80 up.
    __m128i special = _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash));
    if constexpr (ascii_only)
      // Signed, bytes from 0x80 up are below zero: one test finds them and the controls.
      special = _mm_or_si128(special, _mm_cmplt_epi8(v, below_blank));
    else
      special = _mm_or_si128(special, _mm_cmpeq_epi8(_mm_min_epu8(v, last_control), v));
    // Bit n of the mask belongs to byte n in memory, so the count of trailing zeros is the
    // distance to the first special byte.
    if (const int mask = _mm_movemask_epi8(special); mask != 0)
      return static_cast<std::size_t>(p - start) + static_cast<std::size_t>(__builtin_ctz(mask));
    p += 16;
  }
#endif
  constexpr uint64_t ones = 0x0101010101010101ull, high = 0x8080808080808080ull;
  while (end - p >= 8) {
    uint64_t w;
    // memcpy loads the word from an unaligned address without breaking the aliasing rules.
    std::memcpy(&w, p, sizeof w);
    // Nonzero when some byte of x is zero; XOR with a repeated character turns that character into
    // a zero byte. A borrow can mark higher bytes by mistake, but only above a real hit, so the
    // word is tested as a whole and the byte loop below finds the exact place.
    auto has_zero = [](uint64_t x) { return (x - ones) & ~x & high; };
    uint64_t special = ((w - 0x20 * ones) & ~w & high) | has_zero(w ^ (ones * '"')) |
                       has_zero(w ^ (ones * '\\'));
    if constexpr (ascii_only) special |= w & high;
    if (special) break;
    p += 8;
  }
  // Finishes the last bytes, fewer than eight, or walks up to the special byte inside the word
  // that ended the loop above.
  while (p < end) {
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\' || c < 0x20 || (ascii_only && c >= 0x80)) break;
    ++p;
  }
  return static_cast<std::size_t>(p - start);
}

// Appends the JSON string literal of `s`, copying runs that need no escape in one go.
void append_quoted(std::string& out, std::string_view s) {
  out += '"';
  const char* p = s.data();
  const char* const end = p + s.size();
  const char* run = p;
  while (p < end) {
    p += plain_run<false>(p, end);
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

// The sink is kept as a pointer, so the function object must outlive the writer. Without a sink
// the whole text stays in the buffer.
TextWriter::TextWriter(const WriteOptions& o, const std::function<bool(std::string_view)>* sink)
    : o_(o), sink_(sink) {}

void TextWriter::flush() {
  // After the sink has once returned false it is not called again; later text is still built and
  // then dropped here, so writing runs on to its end and finish reports the failure.
  if (sink_ok_ && !out_.empty()) sink_ok_ = (*sink_)(out_);
  out_.clear();
}

bool TextWriter::finish() {
  // The rest of the buffer is sent here. A caller with a sink that leaves out finish loses the
  // tail.
  if (sink_) flush();
  return sink_ok_;
}

void TextWriter::newline(std::size_t level) {
  out_ += '\n';
  out_.append(level * 2, ' ');
}

// Starts an entry of the innermost open container: a comma unless it is the first, then a new line
// in pretty form. The count raised here also tells close whether the container was empty. A
// container must be open.
void TextWriter::element_prefix() {
  Level& l = levels_.back();
  if (l.count++) out_ += ',';
  if (o_.pretty) newline(levels_.size());
}

void TextWriter::uint(uint64_t u) {
  item();
  char buf[24];
  // 24 bytes hold the longest result: 20 digits for a uint64_t, or a sign and 19 digits for an
  // int64_t. to_chars writes no NUL, hence the explicit end pointer.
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
  // JSON has no spelling for NaN or infinity, so both become null.
  out_ += std::isfinite(d) ? format_f64(d) : "null";
}

namespace {
void append_f32(std::string& out, float f, const WriteOptions& o) {
  if (!std::isfinite(f)) {
    if (!o.f32_finite) {
      out += "null";
      return;
    }
    // With f32_finite set, NaN becomes 0 and an infinity the largest finite float of its sign, so
    // the reader still finds a number where null would fail.
    f = std::isnan(f) ? 0.0f
                      : (f > 0 ? std::numeric_limits<float>::max()
                               : std::numeric_limits<float>::lowest());
  }
  // Widening first prints the double's digits: 0.1f comes out as 0.10000000149011612, against 0.1
  // from format_f32.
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
  // Passing the number of open streamed levels makes a tree written in the middle of a stream
  // indent as if it had been streamed itself.
  value_at(v, levels_.size());
}

void TextWriter::begin_object() {
  item();
  out_ += '{';
  // The second member tells an object (true) from an array (false). The level is pushed after the
  // brace, so that the entries which follow are indented one step deeper.
  levels_.push_back(Level{0, true});
}

// Writes the comma, the line break and the colon, so the value that follows must be written next
// and get no separator of its own.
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
  // The count is read before the pop. With the level gone, the closing bracket lands at the outer
  // indent, and an empty container stays "{}" or "[]" on one line.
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

// Takes pointers, so that object_at can order the members without copying or moving the object.
// Repeated keys are all written.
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
      // Each new pointer moves left past strictly greater keys: after b and c, an a shifts both by
      // one and lands first. An equal key stops the move, which keeps duplicates in their order
      // and so keeps the last one the winner for a reader.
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
  if (o_.sort_keys)
    std::stable_sort(m.begin(), m.end(), [](const Value::Member* a, const Value::Member* b) {
      return a->first < b->first;
    });
  members(m.data(), m.size(), level);
}

// Recurses once per nesting level, so the depth of the tree is bounded by the stack. The level is
// passed along as an argument and levels_ is left alone, as a tree's own containers are not
// streamed ones.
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
    default: number(v);
  }
  maybe_flush();
}

// Runs `fill` on a writer whose sink collects the flushed pieces, then joins them. A long text
// thus grows piece by piece, without one ever larger buffer being moved, and the final string is
// allocated once at its exact size.
std::string gather(const WriteOptions& o, const std::function<void(TextWriter&)>& fill) {
  std::vector<std::string> pieces;
  const std::function<bool(std::string_view)> keep = [&](std::string_view s) {
    pieces.emplace_back(s);
    return true;
  };
  TextWriter w(o, &keep);
  fill(w);
  std::string rest = w.take();
  // A text that was never flushed is still whole in the buffer and is returned without the joining
  // copy.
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

// Returns false when the sink refused a piece. The walk over the value does not stop early then;
// the sink is just not called again.
bool write_chunked(const Value& v, const WriteOptions& o,
                   const std::function<bool(std::string_view)>& sink) {
  TextWriter w(o, &sink);
  w.reserve(2 << 16);
  w.value(v);
  return w.finish();
}

// ---------------------------------------------------------------------------------------
// Decoder helpers

Result<uint64_t> Decoder::read_uint(std::string_view expected, uint64_t max) {
  auto n = read_number(expected);
  if (!n) return err(std::move(n.error()));
  switch (n->kind) {
    case Number::Kind::UInt:
      if (n->u > max) return err(fix(invalid_value(n->describe(), expected)));
      return n->u;
    case Number::Kind::Int: return err(fix(invalid_value(n->describe(), expected)));
    case Number::Kind::Float: return err(fix(invalid_type(n->describe(), expected)));
  }
  return 0;
}

// Expects min <= 0 <= max. Both decoders report zero and positive integers as UInt, which is
// compared with max alone, so min matters for negative numbers only; a negative max would turn
// into a huge unsigned limit.
Result<int64_t> Decoder::read_int(std::string_view expected, int64_t min, int64_t max) {
  auto n = read_number(expected);
  if (!n) return err(std::move(n.error()));
  switch (n->kind) {
    case Number::Kind::UInt:
      if (n->u > static_cast<uint64_t>(max)) return err(fix(invalid_value(n->describe(), expected)));
      return static_cast<int64_t>(n->u);
    case Number::Kind::Int:
      if (n->i < min || n->i > max) return err(fix(invalid_value(n->describe(), expected)));
      return n->i;
    case Number::Kind::Float: return err(fix(invalid_type(n->describe(), expected)));
  }
  return 0;
}

// Integers are accepted where a double is wanted. Beyond 2^53 they are rounded: 9007199254740993
// reads as 9007199254740992.
Result<double> Decoder::read_double(std::string_view expected) {
  auto n = read_number(expected);
  if (!n) return err(std::move(n.error()));
  switch (n->kind) {
    case Number::Kind::UInt: return static_cast<double>(n->u);
    case Number::Kind::Int: return static_cast<double>(n->i);
    case Number::Kind::Float: return n->f;
  }
  return 0.0;
}

// ---------------------------------------------------------------------------------------
// TextDecoder

namespace {
constexpr const char* kEofValue = "EOF while parsing a value";
constexpr const char* kEofList = "EOF while parsing a list";
constexpr const char* kEofObject = "EOF while parsing an object";
constexpr const char* kEofString = "EOF while parsing a string";
bool is_digit(int c) { return c >= '0' && c <= '9'; }
}  // namespace

TextDecoder::TextDecoder(std::string_view text, TextOptions o) : text_(text), opts_(o) {}

Error TextDecoder::error_at(std::size_t index, std::string msg) const {
  index = std::min(index, text_.size());
  std::string_view before = text_.substr(0, index);
  auto nl = before.rfind('\n');
  std::size_t start = nl == std::string_view::npos ? 0 : nl + 1;
  std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.begin() + static_cast<std::ptrdiff_t>(start), '\n'));
  return Error{std::move(msg), line, index - start};
}

// For a byte that was looked at but not consumed: one is added so that the column names that byte.
// At the end of the text the position stays on the last byte.
Error TextDecoder::peek_error(std::string msg) const {
  return error_at(std::min(text_.size(), pos_ + 1), std::move(msg));
}

Error TextDecoder::fix(Error e) {
  // The position set first is the most exact one, so it is kept while the error travels out
  // through the enclosing containers.
  if (e.has_position()) return e;
  Error p = error_at(pos_, "");
  e.line = p.line;
  e.column = p.column;
  return e;
}

int TextDecoder::skip_ws() {
  // The indent of pretty text: blanks eight at a time after a line feed.
  if (pos_ < text_.size() && text_[pos_] == '\n') {
    ++pos_;
    constexpr uint64_t blanks = 0x2020202020202020ull;
    while (pos_ + 8 <= text_.size()) {
      uint64_t w;
      // A fixed-size copy works at an unaligned position. A word that is not eight blanks is left
      // to the loop below, which takes up to seven remaining blanks and the other white space.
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

// next_key stops right after the key and leaves a flag; the first read of the value takes the
// colon here. This lets next_key return the key before what follows it is checked. With no flag
// set the call does nothing, so readers may call it for array elements and the top value too.
Result<void> TextDecoder::colon() {
  if (!pending_colon_) return {};
  pending_colon_ = false;
  int c = skip_ws();
  if (c == ':') {
    ++pos_;
    return {};
  }
  if (c == -1) return err(peek_error(kEofObject));
  return err(peek_error("expected `:`"));
}

// `rest` is the word without its first letter, which the caller has matched and consumed. The
// mismatching byte is consumed before it is compared, so the error position names it.
Result<void> TextDecoder::parse_ident(std::string_view rest) {
  for (char expected : rest) {
    if (pos_ >= text_.size()) return err(here(kEofValue));
    char c = text_[pos_++];
    if (c != expected) return err(here("expected ident"));
  }
  return {};
}

// Starts behind the opening quote and consumes the closing one. With keep false the text is
// checked just as strictly but plain runs are not copied; the result then holds nothing but
// decoded escapes and must be ignored.
Result<std::string> TextDecoder::parse_string_body(bool keep) {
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
    // The ascii_only run stops at the first byte from 0x80 up, so that each multi-byte sequence
    // goes through utf8_seq. Input text is thus checked for valid UTF-8 as it is read.
    pos_ += plain_run<true>(text_.data() + pos_, text_.data() + text_.size());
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
      unsigned cp;
      std::size_t n = utf8_seq(text_, pos_, cp);
      if (n == 0) {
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
              // Consumes the byte that stands where the second escape should have begun, so that
              // the column names it.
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

Result<Number> TextDecoder::parse_number_token() {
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
    // A zero may not be followed by another digit: "01" is refused, while "0", "0.5" and "0e1" go
    // on.
    if (is_digit(peek())) return err(peek_error("invalid number"));
  } else if (first >= '1' && first <= '9') {
    significand = static_cast<uint64_t>(first - '0');
    while (is_digit(peek())) {
      auto d = static_cast<uint64_t>(text_[pos_] - '0');
      // Tests before multiplying, so the sum cannot wrap. 18446744073709551615 still fits; with a
      // last digit of 6 the limit drops to 1844674407370955160, the prefix exceeds it, and the
      // number becomes a float. The remaining digits are still consumed.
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
    // Negates in unsigned arithmetic, where wrapping is defined. 2^63 becomes the smallest int64_t
    // and stays an integer; a magnitude one larger wraps to a positive value and is taken as a
    // float below. "-0" goes the same way, since an integer could not keep its sign.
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
    // strtod needs a NUL at the end, which the text view does not promise, so the token is copied.
    std::string token(text_.substr(start, pos_ - start));
    d = std::strtod(token.c_str(), nullptr);
  }
  if (std::isinf(d)) return err(here("number out of range"));
  n.kind = Number::Kind::Float;
  n.f = d;
  return n;
}

// Builds the error for a value of the wrong kind, reading scalars in full so that the message can
// quote them: 12 where "a string" is expected gives "invalid type: integer `12`, expected a
// string". If the value is itself malformed, that syntax error is returned instead. Arrays and
// objects are just named and not entered.
Error TextDecoder::invalid_type_here(std::string_view expected) {
  if (auto c = colon(); !c) return c.error();
  int c = skip_ws();
  Error e;
  switch (c) {
    case 'n':
      ++pos_;
      if (auto r = parse_ident("ull"); !r) return r.error();
      e = invalid_type("null", expected);
      break;
    case 't':
      ++pos_;
      if (auto r = parse_ident("rue"); !r) return r.error();
      e = invalid_type("boolean `true`", expected);
      break;
    case 'f':
      ++pos_;
      if (auto r = parse_ident("alse"); !r) return r.error();
      e = invalid_type("boolean `false`", expected);
      break;
    case '"': {
      ++pos_;
      auto s = parse_string_body();
      if (!s) return s.error();
      e = invalid_type(describe_string(*s), expected);
      break;
    }
    case '[': e = invalid_type("sequence", expected); break;
    case '{': e = invalid_type("map", expected); break;
    default:
      if (c == '-' || is_digit(c)) {
        auto n = parse_number_token();
        if (!n) return n.error();
        e = invalid_type(n->describe(), expected);
        break;
      }
      return peek_error("expected value");
  }
  return fix(std::move(e));
}

// False leaves the value untouched, though white space and a pending colon are consumed, so that a
// normal read can follow. Once an 'n' is seen the value must be null; anything else is an error
// and not false.
Result<bool> TextDecoder::take_null() {
  if (auto c = colon(); !c) return err(std::move(c.error()));
  if (skip_ws() != 'n') return false;
  ++pos_;
  if (auto r = parse_ident("ull"); !r) return err(std::move(r.error()));
  return true;
}

Result<std::string> TextDecoder::read_string(std::string_view expected) {
  if (auto c = colon(); !c) return err(std::move(c.error()));
  int c = skip_ws();
  if (c == -1) return err(peek_error(kEofValue));
  if (c != '"') return err(invalid_type_here(expected));
  ++pos_;
  return parse_string_body();
}

Result<bool> TextDecoder::read_bool(std::string_view expected) {
  if (auto c = colon(); !c) return err(std::move(c.error()));
  int c = skip_ws();
  if (c == -1) return err(peek_error(kEofValue));
  if (c == 't') {
    ++pos_;
    if (auto r = parse_ident("rue"); !r) return err(std::move(r.error()));
    return true;
  }
  if (c == 'f') {
    ++pos_;
    if (auto r = parse_ident("alse"); !r) return err(std::move(r.error()));
    return false;
  }
  return err(invalid_type_here(expected));
}

Result<Number> TextDecoder::read_number(std::string_view expected) {
  if (auto c = colon(); !c) return err(std::move(c.error()));
  int c = skip_ws();
  if (c == -1) return err(peek_error(kEofValue));
  if (c == '-' || is_digit(c)) return parse_number_token();
  return err(invalid_type_here(expected));
}

Result<Decoder::Shape> TextDecoder::enter(std::string_view expected, bool map_ok, bool seq_ok) {
  if (auto c = colon(); !c) return err(std::move(c.error()));
  int c = skip_ws();
  if (c == -1) return err(peek_error(kEofValue));
  Shape shape;
  if (c == '{' && map_ok)
    shape = Shape::Map;
  else if (c == '[' && seq_ok)
    shape = Shape::Seq;
  else
    return err(invalid_type_here(expected));
  // Limits nesting, which keeps the recursion of capture_value within the stack. With 3 left, two
  // containers open inside each other and the third fails. A successful enter must be paired with
  // leave, which gives the level back.
  if (--depth_left_ == 0) return err(peek_error("recursion limit exceeded"));
  ++pos_;
  frames_.push_back(Frame{shape});
  return shape;
}

Result<std::optional<std::string>> TextDecoder::next_key() {
  Frame& f = frames_.back();
  int c = skip_ws();
  int next;
  // The closing brace is seen but not consumed; leave takes it, and relies on finding it there.
  if (c == '}') return std::optional<std::string>{};
  // A comma counts as a separator only after a first entry. In "{,", it falls through to the next
  // branch and ends as "key must be a string".
  if (c == ',' && !f.first) {
    ++pos_;
    next = skip_ws();
  } else if (c != -1) {
    if (!f.first) return err(peek_error("expected `,` or `}`"));
    f.first = false;
    next = c;
  } else {
    return err(peek_error(kEofObject));
  }
  if (next == '"') {
    ++pos_;
    auto key = parse_string_body();
    if (!key) return err(std::move(key.error()));
    pending_colon_ = true;
    return std::optional<std::string>(std::move(*key));
  }
  if (next == '}') return err(peek_error("trailing comma"));
  if (next == -1) return err(peek_error(kEofValue));
  return err(peek_error("key must be a string"));
}

// True says that something stands where an element belongs, without consuming it; the caller must
// read or skip it before asking again. The closing bracket is left for leave, as in next_key.
Result<bool> TextDecoder::next_element() {
  Frame& f = frames_.back();
  int c = skip_ws();
  int next;
  if (c == ']') return false;
  if (c == ',' && !f.first) {
    ++pos_;
    next = skip_ws();
  } else if (c != -1) {
    if (!f.first) return err(peek_error("expected `,` or `]`"));
    f.first = false;
    next = c;
  } else {
    return err(peek_error(kEofList));
  }
  if (next == ']') return err(peek_error("trailing comma"));
  if (next == -1) return err(peek_error(kEofValue));
  return true;
}

Result<void> TextDecoder::leave(Result<void> inner) {
  // The frame, the depth and the colon flag are restored before the checks, so that they are right
  // on the error paths too.
  Shape shape = frames_.back().shape;
  frames_.pop_back();
  ++depth_left_;
  pending_colon_ = false;
  const char close = shape == Shape::Map ? '}' : ']';
  int c = skip_ws();
  if (!inner) {
    // The end of the container is still looked at, so the error stands where reading
    // stopped after it.
    if (c == close) {
      ++pos_;
    } else if (c == ',' && shape == Shape::Seq) {
      ++pos_;
      skip_ws();
    }
    return err(fix(std::move(inner.error())));
  }
  // Reading may have stopped early, so the container's end is checked and not assumed: after just
  // the first element of [1,2], the comma leads to "trailing characters".
  if (c == close) {
    ++pos_;
    return {};
  }
  if (c == ',') {
    if (shape == Shape::Seq) {
      ++pos_;
      if (skip_ws() == ']') return err(peek_error("trailing comma"));
      return err(peek_error("trailing characters"));
    }
    return err(peek_error("trailing comma"));
  }
  if (c == -1) return err(peek_error(shape == Shape::Map ? kEofObject : kEofList));
  return err(peek_error("trailing characters"));
}

// Passes over one value, checking its syntax but building nothing. It uses neither frames_ nor the
// depth budget, so its nesting is limited by memory alone. `enclosing` is the container whose
// value is being read, `stack` holds the ones outside it. In [1,{"a":2}], the '{' pushes '[' onto
// the stack, and '}' takes it back to look for a comma or ']'.
Result<void> TextDecoder::skip() {
  if (auto c = colon(); !c) return c;
  // Iterative, so that a deeply nested value that nobody reads cannot exhaust the stack.
  std::vector<char> stack;
  std::optional<char> enclosing;
  auto ignore_number = [&]() -> Result<void> {
    auto n = parse_number_token();
    if (!n) return err(std::move(n.error()));
    return {};
  };
  while (true) {
    int c = skip_ws();
    if (c == -1) return err(peek_error(kEofValue));
    std::optional<char> frame;
    switch (c) {
      case 'n':
        ++pos_;
        if (auto r = parse_ident("ull"); !r) return r;
        break;
      case 't':
        ++pos_;
        if (auto r = parse_ident("rue"); !r) return r;
        break;
      case 'f':
        ++pos_;
        if (auto r = parse_ident("alse"); !r) return r;
        break;
      case '"': {
        ++pos_;
        auto s = parse_string_body(false);
        if (!s) return err(std::move(s.error()));
        break;
      }
      case '[':
      case '{':
        // The container around this one waits on the stack until the new one has closed.
        if (enclosing) stack.push_back(*enclosing);
        enclosing.reset();
        ++pos_;
        frame = static_cast<char>(c);
        break;
      default:
        if (c == '-' || is_digit(c)) {
          if (auto r = ignore_number(); !r) return r;
          break;
        }
        return err(peek_error("expected value"));
    }
    bool accept_comma;
    char cur;
    // A container just opened may close at once or hold its first entry, with no comma before it.
    // After a finished value, a comma or the closing bracket is required.
    if (frame) {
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
      int p = skip_ws();
      if (p == ',' && accept_comma) {
        ++pos_;
        break;
      }
      if ((p == ']' && cur == '[') || (p == '}' && cur == '{')) {
        ++pos_;
        // With nothing left on the stack the bracket closed the outermost container, and the
        // position rests right behind it. Otherwise the closed container was itself a value, so
        // the loop looks for what follows it in its parent.
        if (stack.empty()) return {};
        cur = stack.back();
        stack.pop_back();
        accept_comma = true;
        continue;
      }
      if (p == -1) return err(peek_error(cur == '[' ? kEofList : kEofObject));
      if (accept_comma)
        return err(peek_error(cur == '[' ? "expected `,` or `]`" : "expected `,` or `}`"));
      break;
    }
    // In an object, the key and colon are consumed here, so that the outer loop starts at a value
    // in both kinds of container.
    if (cur == '{') {
      int p = skip_ws();
      if (p == -1) return err(peek_error(kEofObject));
      if (p != '"') return err(peek_error("key must be a string"));
      ++pos_;
      auto s = parse_string_body(false);
      if (!s) return err(std::move(s.error()));
      p = skip_ws();
      if (p == -1) return err(peek_error(kEofObject));
      if (p != ':') return err(peek_error("expected `:`"));
      ++pos_;
    }
    enclosing = cur;
  }
}

// Builds the tree for one value. It does not take a pending colon itself: capture does that for
// the outer value, and the map loop below for each member.
Result<Value> TextDecoder::capture_value() {
  int c = skip_ws();
  if (c == -1) return err(peek_error(kEofValue));
  switch (c) {
    case 'n':
      ++pos_;
      if (auto r = parse_ident("ull"); !r) return err(std::move(r.error()));
      return Value();
    case 't':
      ++pos_;
      if (auto r = parse_ident("rue"); !r) return err(std::move(r.error()));
      return Value(true);
    case 'f':
      ++pos_;
      if (auto r = parse_ident("alse"); !r) return err(std::move(r.error()));
      return Value(false);
    case '"': {
      ++pos_;
      auto s = parse_string_body();
      if (!s) return err(std::move(s.error()));
      return Value(std::move(*s));
    }
    case '[':
    case '{': {
      // Either bracket is accepted, so the expected text is not used. What can fail here is the
      // nesting limit.
      auto shape = enter("", true, true);
      if (!shape) return err(std::move(shape.error()));
      Value out = *shape == Shape::Map ? Value::object() : Value::array();
      // Errors inside the container are held here and not returned at once, since leave must run
      // to close the frame.
      Result<void> inner;
      while (true) {
        if (*shape == Shape::Map) {
          auto k = next_key();
          if (!k) {
            inner = err(std::move(k.error()));
            break;
          }
          if (!*k) break;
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
    default:
      if (c == '-' || is_digit(c)) {
        auto n = parse_number_token();
        if (!n) return err(std::move(n.error()));
        switch (n->kind) {
          case Number::Kind::UInt: return Value(n->u);
          case Number::Kind::Int: return Value(n->i);
          case Number::Kind::Float: return Value(n->f);
        }
      }
      return err(peek_error("expected value"));
  }
}

Result<Value> TextDecoder::capture() {
  if (auto c = colon(); !c) return err(std::move(c.error()));
  return capture_value();
}

// Called after the top value: anything but white space behind it is an error, so "1 2" fails.
Result<void> TextDecoder::finish() {
  if (skip_ws() != -1) return err(peek_error("trailing characters"));
  return {};
}

// Saves the state so that a value can be tried one way and then read again another way. Of the
// frames it keeps just their number and the innermost one's `first` flag, so the container open at
// the mark must not have been left before rewind.
std::optional<Decoder::Mark> TextDecoder::mark() const {
  Mark m;
  m.pos = pos_;
  m.depth_left = depth_left_;
  m.pending_colon = pending_colon_;
  m.frames = frames_.size();
  m.top_first = !frames_.empty() && frames_.back().first;
  return m;
}

void TextDecoder::rewind(const Mark& m) {
  pos_ = m.pos;
  depth_left_ = m.depth_left;
  pending_colon_ = m.pending_colon;
  // Within that rule this just drops the frames opened since the mark; resize needs the Frame
  // argument for its growing case.
  frames_.resize(m.frames, Frame{Shape::Map});
  // Reading the first entry clears the flag. Without putting it back, the same entry read again
  // would be refused for want of a comma.
  if (!frames_.empty()) frames_.back().first = m.top_first;
}

Result<Value> parse(std::string_view text, TextOptions o) {
  TextDecoder d(text, o);
  auto v = d.capture();
  if (!v) return v;
  if (auto f = d.finish(); !f) return err(std::move(f.error()));
  return v;
}

// Reads an object in which one member names the variant and the others are its content. The tag
// may stand anywhere, so the other members are captured in order until the object ends, and are
// decoded later from the tree. The tag is returned as its index in `variants`.
Result<TaggedEntries> read_internally_tagged(Decoder& d, std::string_view expected,
                                             std::string_view tag_key,
                                             std::span<const std::string_view> variants,
                                             std::size_t expected_entries) {
  auto shape = d.enter(expected, true, false);
  if (!shape) return err(std::move(shape.error()));
  std::optional<std::size_t> tag;
  Value::Object rest;
  rest.reserve(expected_entries);
  Result<void> inner;
  while (true) {
    auto k = d.next_key();
    if (!k) {
      inner = err(std::move(k.error()));
      break;
    }
    if (!*k) break;
    if (**k == tag_key) {
      if (tag) {
        // Has no position yet, so leave puts it where reading stands after its look at the end.
        // The unknown variant below is fixed at once and keeps the place right behind the tag.
        inner = err(duplicate_field(tag_key));
        break;
      }
      auto name = d.read_string("variant identifier");
      if (!name) {
        inner = err(std::move(name.error()));
        break;
      }
      for (std::size_t i = 0; i < variants.size(); ++i)
        if (variants[i] == *name) tag = i;
      if (!tag) {
        inner = err(d.fix(unknown_variant(*name, variants)));
        break;
      }
      continue;
    }
    auto v = d.capture();
    if (!v) {
      inner = err(std::move(v.error()));
      break;
    }
    rest.emplace_back(std::move(**k), std::move(*v));
  }
  // Reported only when the whole object was read without error, so that it does not hide an
  // earlier failure. It passes through leave to close the frame and, in text, to get a position.
  if (inner && !tag) inner = err(missing_field(tag_key));
  if (auto l = d.leave(std::move(inner)); !l) return err(std::move(l.error()));
  // tag is set here: without one, inner holds an error, which leave returns in both decoders.
  return TaggedEntries{*tag, Value(std::move(rest))};
}

// ---------------------------------------------------------------------------------------
// ValueDecoder

Result<const Value*> ValueDecoder::take() {
  if (!next_) return err(custom("no value to read"));
  const Value* v = next_;
  next_ = nullptr;
  return v;
}

// Consumes the value only when it is null; otherwise next_ stays, so that the real read can
// follow.
Result<bool> ValueDecoder::take_null() {
  if (!next_) return err(custom("no value to read"));
  if (!next_->is_null()) return false;
  next_ = nullptr;
  return true;
}

Result<std::string> ValueDecoder::read_string(std::string_view expected) {
  auto v = take();
  if (!v) return err(std::move(v.error()));
  if (!(*v)->is_string()) return err(invalid_type(describe(**v), expected));
  // In consuming mode strings are moved out of the tree, which saves the copy but leaves the tree
  // hollow: it must not be decoded a second time.
  if (consume_) return std::move(movable(*v).as_string());
  return (*v)->as_string();
}

Result<bool> ValueDecoder::read_bool(std::string_view expected) {
  auto v = take();
  if (!v) return err(std::move(v.error()));
  if (!(*v)->is_bool()) return err(invalid_type(describe(**v), expected));
  return (*v)->as_bool();
}

Result<Number> ValueDecoder::read_number(std::string_view expected) {
  auto v = take();
  if (!v) return err(std::move(v.error()));
  const Value& x = **v;
  Number n;
  switch (x.type()) {
    case Value::Type::UInt:
      n.kind = Number::Kind::UInt;
      n.u = x.as_uint();
      return n;
    case Value::Type::Int:
      // A tree may hold a non-negative number as Int. It is reported as UInt, as the text decoder
      // would do, because read_uint refuses the Int kind outright.
      if (x.as_int() >= 0) {
        n.kind = Number::Kind::UInt;
        n.u = static_cast<uint64_t>(x.as_int());
      } else {
        n.kind = Number::Kind::Int;
        n.i = x.as_int();
      }
      return n;
    case Value::Type::Double:
    case Value::Type::Float:
      n.kind = Number::Kind::Float;
      n.f = x.as_double();
      return n;
    default: return err(invalid_type(describe(x), expected));
  }
}

Result<Decoder::Shape> ValueDecoder::enter(std::string_view expected, bool map_ok, bool seq_ok) {
  auto v = take();
  if (!v) return err(std::move(v.error()));
  const Value& x = **v;
  if (x.is_object() && map_ok) {
    // The frame keeps a pointer into the tree, which must stay in place while it is decoded. No
    // value is current until next_key or next_element picks one.
    frames_.push_back(Frame{&x});
    return Shape::Map;
  }
  if (x.is_array() && seq_ok) {
    frames_.push_back(Frame{&x});
    return Shape::Seq;
  }
  return err(invalid_type(describe(x), expected));
}

Result<std::optional<std::string>> ValueDecoder::next_key() {
  Frame& f = frames_.back();
  const auto& o = f.container->as_object();
  if (f.index >= o.size()) return std::optional<std::string>{};
  const auto& m = o[f.index++];
  // Makes the member's value current. If the caller does not read it, the next call simply
  // replaces it, so an unread value is passed over without an error.
  next_ = &m.second;
  if (consume_) return std::optional<std::string>(std::move(const_cast<std::string&>(m.first)));
  return std::optional<std::string>(m.first);
}

Result<bool> ValueDecoder::next_element() {
  Frame& f = frames_.back();
  const auto& a = f.container->as_array();
  if (f.index >= a.size()) return false;
  next_ = &a[f.index++];
  return true;
}

Result<void> ValueDecoder::leave(Result<void> inner) {
  Frame f = frames_.back();
  frames_.pop_back();
  // Drops a last value that was not read, so that it cannot be taken for one of the outer
  // container.
  next_ = nullptr;
  if (!inner) return inner;
  std::size_t size = f.container->is_object() ? f.container->as_object().size()
                                              : f.container->as_array().size();
  // A caller that stopped early gets a length error: three elements with one read give "invalid
  // length 3, expected 1 element in sequence". An error from inside comes first and is returned
  // unchanged.
  if (f.index < size) {
    std::string what = std::to_string(f.index) + (f.index == 1 ? " element in " : " elements in ") +
                       (f.container->is_object() ? "map" : "sequence");
    return err(invalid_length(size, what));
  }
  return {};
}

Result<void> ValueDecoder::skip() {
  auto v = take();
  if (!v) return err(std::move(v.error()));
  return {};
}

Result<Value> ValueDecoder::capture() {
  auto v = take();
  if (!v) return err(std::move(v.error()));
  // Moves the whole subtree out in consuming mode; otherwise it is copied and the source stays
  // whole.
  if (consume_) return std::move(movable(*v));
  return **v;
}

Error ValueDecoder::invalid_type_here(std::string_view expected) {
  auto v = take();
  if (!v) return v.error();
  return invalid_type(describe(**v), expected);
}

}  // namespace tamsel::json
