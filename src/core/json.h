// Strict JSON reading and writing for every file, reply and argument of the back end.
//
// Reading goes through a Decoder, either over text (with line and column in errors) or
// over an already parsed Value (no positions, as for command arguments). Types are read
// and written by Codec<T>; plain records are declared once with Record<T> (their fields,
// keys, required flags and omission rules) and the generic record codec reads and writes
// them. The messages follow one fixed grammar ("invalid type: {found}, expected {exp}",
// "missing field `x`", "duplicate field `x`", "unknown variant `x`, expected ...").
#pragma once

#include <algorithm>
#include <array>
#include <concepts>
#include <cstdint>
#include <limits>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "core/json_error.h"

namespace tamsel::json {

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> err(Error e) { return std::unexpected(std::move(e)); }

// ---------------------------------------------------------------------------------------
// Value: a JSON value. Objects keep their members in insertion order (and, when captured
// from text, repeated keys too); 32-bit floats are kept apart so that writers can print
// them in either of the two forms the files use.
class Value {
 public:
  using Array = std::vector<Value>;
  using Member = std::pair<std::string, Value>;
  using Object = std::vector<Member>;
  enum class Type { Null, Bool, UInt, Int, Double, Float, String, Array, Object };

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool>)
  Value(I i) {
    if constexpr (std::is_signed_v<I>)
      v_ = static_cast<int64_t>(i);
    else
      v_ = static_cast<uint64_t>(i);
  }
  Value(double d) : v_(d) {}
  static Value f32(float f) {
    Value v;
    v.v_ = f;
    return v;
  }
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(Array a) : v_(std::move(a)) {}
  Value(Object o) : v_(std::move(o)) {}
  static Value object() { return Value(Object{}); }
  static Value array() { return Value(Array{}); }

  Type type() const { return static_cast<Type>(v_.index()); }
  bool is_null() const { return type() == Type::Null; }
  bool is_bool() const { return type() == Type::Bool; }
  bool is_string() const { return type() == Type::String; }
  bool is_array() const { return type() == Type::Array; }
  bool is_object() const { return type() == Type::Object; }
  bool is_number() const {
    auto t = type();
    return t == Type::UInt || t == Type::Int || t == Type::Double || t == Type::Float;
  }
  bool is_integer() const { return type() == Type::UInt || type() == Type::Int; }

  bool as_bool() const { return std::get<bool>(v_); }
  uint64_t as_uint() const { return std::get<uint64_t>(v_); }
  int64_t as_int() const { return std::get<int64_t>(v_); }
  double as_double() const;  // any number, converted
  float as_float() const { return std::get<float>(v_); }
  const std::string& as_string() const { return std::get<std::string>(v_); }
  std::string& as_string() { return std::get<std::string>(v_); }
  const Array& as_array() const { return std::get<Array>(v_); }
  Array& as_array() { return std::get<Array>(v_); }
  const Object& as_object() const { return std::get<Object>(v_); }
  Object& as_object() { return std::get<Object>(v_); }

  // Object helpers. find() gives the last member of that key (later wins).
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  // Replaces the last member of that key, or appends one.
  Value& set(std::string key, Value v);
  // Appends a member without looking for an earlier one (record order, fastest).
  void add(std::string key, Value v) { as_object().emplace_back(std::move(key), std::move(v)); }
  bool erase(std::string_view key);  // removes every member of that key
  void push_back(Value v) { as_array().push_back(std::move(v)); }

  bool operator==(const Value& o) const { return v_ == o.v_; }

 private:
  std::variant<std::monostate, bool, uint64_t, int64_t, double, float, std::string, Array,
               Object>
      v_;
};

// Sorts the members of every object by key bytes (stable) and keeps only the last member
// of a repeated key: the form free-form values are stored in.
void normalize_maps(Value& v);

// ---------------------------------------------------------------------------------------
// Writing.
struct WriteOptions {
  bool pretty = false;       // two blanks of indent per level, no final newline
  bool sort_keys = false;    // every object's keys in ascending byte order
  bool f32_widened = false;  // 32-bit floats as the shortest text of the widened double
  // 32-bit floats that are not finite as the nearest finite value (NaN as 0) instead of
  // null, for files that must always read back.
  bool f32_finite = false;
};
inline constexpr WriteOptions kPrettySorted{true, true, true};   // project.json
inline constexpr WriteOptions kPrettyOrdered{true, false, true}; // registry, settings, stats
inline constexpr WriteOptions kCompact{false, false, false};     // replies, sidecars, payloads

std::string write(const Value& v, const WriteOptions& o = kCompact);
// The same text handed to `sink` in pieces of some tens of kilobytes, in order, so that a
// large document is never held whole. Stops calling `sink` once it returns false; returns
// whether every call succeeded.
bool write_chunked(const Value& v, const WriteOptions& o,
                   const std::function<bool(std::string_view)>& sink);
// A JSON string literal with the writer's escapes.
std::string quote(std::string_view s);

// Writes JSON text as it goes, in the layout of the options: the writer behind write(),
// and the one typed values are written with directly (write_text below), without
// building a Value first. Objects and arrays are opened and closed in order; inside an
// object every member starts with key().
class TextWriter {
 public:
  // With a sink, the text is handed over in pieces of some tens of kilobytes; without
  // one it is gathered and taken with take().
  explicit TextWriter(const WriteOptions& o,
                      const std::function<bool(std::string_view)>* sink = nullptr);
  const WriteOptions& options() const { return o_; }

  void null() { item(); out_ += "null"; }
  void boolean(bool b) { item(); out_ += b ? "true" : "false"; }
  void uint(uint64_t u);
  void sint(int64_t i);
  void f64(double d);
  void f32(float f);
  void string(std::string_view s);
  void value(const Value& v);
  // Text that is already JSON, placed as one value.
  void raw(std::string_view json) {
    item();
    out_ += json;
    maybe_flush();
  }
  void begin_object();
  void key(std::string_view k);
  void end_object();
  void begin_array();
  void end_array();

  // Hands what is left to the sink; whether every call of the sink succeeded.
  bool finish();
  // The whole text (without a sink).
  std::string take() { return std::move(out_); }
  // Makes room for a text of about this many bytes (or pieces of it, with a sink).
  void reserve(std::size_t n) { out_.reserve(n); }

 private:
  struct Level {
    std::size_t count = 0;
    bool object = false;
  };
  // Before a value: the separator and indent of an array element (a member's were
  // written by key()).
  void item() {
    if (levels_.empty() || levels_.back().object) return;
    element_prefix();
  }
  void element_prefix();
  void newline(std::size_t level);
  void close(char c);
  void number(const Value& v);
  void value_at(const Value& v, std::size_t level);
  void members(const Value::Member* const* m, std::size_t n, std::size_t level);
  void object_at(const Value::Object& obj, std::size_t level);
  void maybe_flush() {
    if (sink_ && out_.size() >= kChunk) flush();
  }
  void flush();
  static constexpr std::size_t kChunk = 1 << 16;

  WriteOptions o_;
  std::string out_;
  const std::function<bool(std::string_view)>* sink_ = nullptr;
  bool sink_ok_ = true;
  std::vector<Level> levels_;
};
// Shortest round-trip texts in the writer's layout (120.0, 0.1, 1e20, 1e-7).
std::string format_f64(double d);
std::string format_f32(float f);

// ---------------------------------------------------------------------------------------
// Error builders, with the reader's wording.
Error invalid_type(std::string_view found, std::string_view expected);
Error invalid_value(std::string_view found, std::string_view expected);
Error invalid_length(std::size_t len, std::string_view expected);
Error missing_field(std::string_view key);
Error duplicate_field(std::string_view key);
Error unknown_variant(std::string_view name, std::span<const std::string_view> variants);
Error unknown_field(std::string_view name, std::span<const std::string_view> fields);
Error custom(std::string message);
// How the reader describes a found value: "null", "boolean `true`", "integer `5`",
// "floating point `7.0`", "string \"x\"", "sequence", "map".
std::string describe(const Value& v);
std::string describe_string(std::string_view s);

// ---------------------------------------------------------------------------------------
// Decoder: the source a Codec reads from.
struct Number {
  enum class Kind { UInt, Int, Float } kind = Kind::UInt;
  uint64_t u = 0;
  int64_t i = 0;
  double f = 0;
  std::string describe() const;  // "integer `5`", "floating point `1.5`"
};

class Decoder {
 public:
  enum class Shape { Map, Seq };
  virtual ~Decoder() = default;

  virtual bool has_positions() const = 0;
  // True, with the null consumed, when the next value is null; false (nothing consumed)
  // otherwise.
  virtual Result<bool> take_null() = 0;
  virtual Result<std::string> read_string(std::string_view expected) = 0;
  virtual Result<bool> read_bool(std::string_view expected) = 0;
  // A number, unchecked; on another value fails with invalid type. Not yet positioned:
  // use the checked readers below.
  virtual Result<Number> read_number(std::string_view expected) = 0;
  // Enters the next value as a container of an accepted shape; otherwise fails with
  // invalid type naming `expected`.
  virtual Result<Shape> enter(std::string_view expected, bool map_ok, bool seq_ok) = 0;
  // Inside a map: the next key, or nothing at the end. The value must then be read,
  // skipped or captured.
  virtual Result<std::optional<std::string>> next_key() = 0;
  // Inside a sequence: whether another element follows.
  virtual Result<bool> next_element() = 0;
  // Leaves the container entered last. `inner` is the outcome of reading its contents;
  // the end of the container is checked and the error, if any, gets its position.
  virtual Result<void> leave(Result<void> inner) = 0;
  virtual Result<void> skip() = 0;
  // The next value whole, order and repeated keys kept.
  virtual Result<Value> capture() = 0;
  // Gives an error without a position the position where reading stands.
  virtual Error fix(Error e) = 0;
  // Consumes the next value and describes it as an invalid type for `expected`.
  virtual Error invalid_type_here(std::string_view expected) = 0;

  // Looking ahead (text decoders only; the others give nothing). A mark is where reading
  // stands; rewind() returns there, as if nothing after it had been read.
  struct Mark {
    std::size_t pos = 0;
    int depth_left = 0;
    bool pending_colon = false;
    std::size_t frames = 0;
    bool top_first = false;
  };
  virtual std::optional<Mark> mark() const { return std::nullopt; }
  virtual void rewind(const Mark&) {}
  // The number of elements of the sequence entered last, when the decoder knows it
  // before reading them (value decoders only).
  virtual std::optional<std::size_t> sequence_size() const { return std::nullopt; }

  // Checked numbers, with the reader's range texts ("invalid value: integer `-1`,
  // expected u32"; "invalid type: floating point `1.5`, expected u32").
  Result<uint64_t> read_uint(std::string_view expected, uint64_t max);
  Result<int64_t> read_int(std::string_view expected, int64_t min, int64_t max);
  Result<double> read_double(std::string_view expected);  // any number
};

struct TextOptions {
  // Lone UTF-16 surrogates in \u escapes become U+FFFD instead of failing (bridge input).
  bool lossy_surrogates = false;
};

// Reads JSON text. Positions are 1-based lines and byte columns, as the messages show.
class TextDecoder final : public Decoder {
 public:
  explicit TextDecoder(std::string_view text, TextOptions o = {});
  bool has_positions() const override { return true; }
  Result<bool> take_null() override;
  Result<std::string> read_string(std::string_view expected) override;
  Result<bool> read_bool(std::string_view expected) override;
  Result<Number> read_number(std::string_view expected) override;
  Result<Shape> enter(std::string_view expected, bool map_ok, bool seq_ok) override;
  Result<std::optional<std::string>> next_key() override;
  Result<bool> next_element() override;
  Result<void> leave(Result<void> inner) override;
  Result<void> skip() override;
  Result<Value> capture() override;
  Error fix(Error e) override;
  Error invalid_type_here(std::string_view expected) override;
  // After the top-level value: only white space may follow ("trailing characters").
  Result<void> finish();
  std::optional<Mark> mark() const override;
  void rewind(const Mark& m) override;

 private:
  struct Frame {
    Shape shape;
    bool first = true;
  };
  int peek() const { return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1; }
  int skip_ws();
  Result<void> colon();
  Error error_at(std::size_t index, std::string msg) const;
  Error here(std::string msg) const { return error_at(pos_, std::move(msg)); }
  Error peek_error(std::string msg) const;
  // With `keep` false the string is checked but not built (an empty result).
  Result<std::string> parse_string_body(bool keep = true);
  Result<Number> parse_number_token();
  Result<void> parse_ident(std::string_view rest);
  Result<Value> capture_value();
  std::string_view text_;
  TextOptions opts_;
  std::size_t pos_ = 0;
  int depth_left_ = 128;
  bool pending_colon_ = false;
  std::vector<Frame> frames_;
};

// Reads an already parsed Value (command arguments, buffered entries). No positions.
// Given the value to own, it moves strings, keys and captured values out of it instead
// of copying them; what it reads and the errors are the same.
class ValueDecoder final : public Decoder {
 public:
  explicit ValueDecoder(const Value& v) : next_(&v) {}
  explicit ValueDecoder(Value&& v) : owned_(std::move(v)), next_(&owned_), consume_(true) {}
  ValueDecoder(const ValueDecoder&) = delete;
  ValueDecoder& operator=(const ValueDecoder&) = delete;
  bool has_positions() const override { return false; }
  Result<bool> take_null() override;
  Result<std::string> read_string(std::string_view expected) override;
  Result<bool> read_bool(std::string_view expected) override;
  Result<Number> read_number(std::string_view expected) override;
  Result<Shape> enter(std::string_view expected, bool map_ok, bool seq_ok) override;
  Result<std::optional<std::string>> next_key() override;
  Result<bool> next_element() override;
  Result<void> leave(Result<void> inner) override;
  Result<void> skip() override;
  Result<Value> capture() override;
  Error fix(Error e) override { return e; }
  Error invalid_type_here(std::string_view expected) override;
  std::optional<std::size_t> sequence_size() const override {
    if (frames_.empty() || !frames_.back().container->is_array()) return std::nullopt;
    return frames_.back().container->as_array().size();
  }

 private:
  struct Frame {
    const Value* container;
    std::size_t index = 0;
  };
  Result<const Value*> take();
  // The owned value the decoder may move from (only when it owns what it reads).
  Value& movable(const Value* v) { return const_cast<Value&>(*v); }
  Value owned_;
  const Value* next_;  // the value the next read consumes, or null inside a container
  bool consume_ = false;
  std::vector<Frame> frames_;
};

// ---------------------------------------------------------------------------------------
// Codecs.
template <class T, class = void>
struct Codec;

template <class T>
Result<T> decode(Decoder& d) {
  return Codec<T>::decode(d);
}
template <class T>
Value encode(const T& v) {
  return Codec<T>::encode(v);
}
// Writes v as write(encode(v), options) would: straight from v where its codec can write
// text (records, lists, maps, options, strings, numbers), through a Value elsewhere.
template <class T>
void write_text(TextWriter& w, const T& v) {
  if constexpr (requires { Codec<T>::write(w, v); })
    Codec<T>::write(w, v);
  else
    w.value(Codec<T>::encode(v));
}
// The whole text that `fill` writes, gathered in pieces and joined once: growing one string
// to megabytes copies it over and over and touches fresh memory at every step.
std::string gather(const WriteOptions& o, const std::function<void(TextWriter&)>& fill);
// The whole text of write_text.
template <class T>
std::string to_text(const T& v, const WriteOptions& o = kCompact) {
  return gather(o, [&](TextWriter& w) { write_text(w, v); });
}

// Exactly one value of type T from text; only white space may follow.
template <class T>
Result<T> from_text(std::string_view text, TextOptions o = {}) {
  TextDecoder d(text, o);
  auto r = Codec<T>::decode(d);
  if (!r) return err(std::move(r.error()));
  if (auto f = d.finish(); !f) return err(std::move(f.error()));
  return r;
}
template <class T>
Result<T> from_value(const Value& v) {
  ValueDecoder d(v);
  return Codec<T>::decode(d);
}
// A generic value from text, with repeated keys and member order kept.
Result<Value> parse(std::string_view text, TextOptions o = {});

template <>
struct Codec<std::string> {
  static Result<std::string> decode(Decoder& d) { return d.read_string("a string"); }
  static Value encode(const std::string& s) { return Value(s); }
  static void write(TextWriter& w, const std::string& s) { w.string(s); }
};
template <>
struct Codec<bool> {
  static Result<bool> decode(Decoder& d) { return d.read_bool("a boolean"); }
  static Value encode(bool b) { return Value(b); }
  static void write(TextWriter& w, bool b) { w.boolean(b); }
};

namespace detail {
template <class I>
constexpr std::string_view int_name() {
  if constexpr (std::is_same_v<I, uint8_t>) return "u8";
  else if constexpr (std::is_same_v<I, uint16_t>) return "u16";
  else if constexpr (std::is_same_v<I, uint32_t>) return "u32";
  else if constexpr (std::is_same_v<I, uint64_t>) return "u64";
  else if constexpr (std::is_same_v<I, int8_t>) return "i8";
  else if constexpr (std::is_same_v<I, int16_t>) return "i16";
  else if constexpr (std::is_same_v<I, int32_t>) return "i32";
  else return "i64";
}
}  // namespace detail

template <class I>
struct Codec<I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>>> {
  static Result<I> decode(Decoder& d) {
    constexpr auto name = detail::int_name<I>();
    if constexpr (std::is_unsigned_v<I>) {
      auto r = d.read_uint(name, std::numeric_limits<I>::max());
      if (!r) return err(std::move(r.error()));
      return static_cast<I>(*r);
    } else {
      auto r = d.read_int(name, std::numeric_limits<I>::min(), std::numeric_limits<I>::max());
      if (!r) return err(std::move(r.error()));
      return static_cast<I>(*r);
    }
  }
  static Value encode(I i) { return Value(i); }
  static void write(TextWriter& w, I i) {
    if constexpr (std::is_signed_v<I>)
      w.sint(static_cast<int64_t>(i));
    else
      w.uint(static_cast<uint64_t>(i));
  }
};
template <>
struct Codec<double> {
  static Result<double> decode(Decoder& d) { return d.read_double("f64"); }
  static Value encode(double v) { return Value(v); }
  static void write(TextWriter& w, double v) { w.f64(v); }
};
template <>
struct Codec<float> {
  static Result<float> decode(Decoder& d) {
    auto r = d.read_double("f32");
    if (!r) return err(std::move(r.error()));
    return static_cast<float>(*r);
  }
  static Value encode(float v) { return Value::f32(v); }
  static void write(TextWriter& w, float v) { w.f32(v); }
};
// Any value, captured whole.
template <>
struct Codec<Value> {
  static Result<Value> decode(Decoder& d) { return d.capture(); }
  static Value encode(const Value& v) { return v; }
  static void write(TextWriter& w, const Value& v) { w.value(v); }
};

// An internally tagged object: the tag's value, a string naming one of `variants`, may
// stand anywhere among the entries; every other entry is held whole until the object
// ends. Errors while reading carry their position. The caller then builds the variant
// from `entries` (an object), whose errors are left for the enclosing container to place.
struct TaggedEntries {
  std::size_t tag = 0;
  Value entries;
};
Result<TaggedEntries> read_internally_tagged(Decoder& d, std::string_view expected,
                                             std::string_view tag_key,
                                             std::span<const std::string_view> variants,
                                             std::size_t expected_entries = 0);

template <class T>
struct Codec<std::optional<T>> {
  static Result<std::optional<T>> decode(Decoder& d) {
    auto n = d.take_null();
    if (!n) return err(std::move(n.error()));
    if (*n) return std::optional<T>{};
    auto r = Codec<T>::decode(d);
    if (!r) return err(std::move(r.error()));
    return std::optional<T>(std::move(*r));
  }
  static Value encode(const std::optional<T>& v) { return v ? Codec<T>::encode(*v) : Value(); }
  static void write(TextWriter& w, const std::optional<T>& v) {
    if (v)
      write_text(w, *v);
    else
      w.null();
  }
};

template <class T>
struct Codec<std::vector<T>> {
  static Result<std::vector<T>> decode(Decoder& d) {
    auto s = d.enter("a sequence", false, true);
    if (!s) return err(std::move(s.error()));
    std::vector<T> out;
    Result<void> inner;
    while (true) {
      auto more = d.next_element();
      if (!more) {
        inner = err(std::move(more.error()));
        break;
      }
      if (!*more) break;
      auto item = Codec<T>::decode(d);
      if (!item) {
        inner = err(std::move(item.error()));
        break;
      }
      out.push_back(std::move(*item));
    }
    if (auto l = d.leave(std::move(inner)); !l) return err(std::move(l.error()));
    return out;
  }
  static Value encode(const std::vector<T>& v) {
    Value::Array a;
    a.reserve(v.size());
    for (const auto& x : v) a.push_back(Codec<T>::encode(x));
    return Value(std::move(a));
  }
  static void write(TextWriter& w, const std::vector<T>& v) {
    w.begin_array();
    for (const auto& x : v) write_text(w, x);
    w.end_array();
  }
};

// A map keyed by text: a repeated key replaces the earlier entry; written in key order.
template <class T>
struct Codec<std::map<std::string, T>> {
  static Result<std::map<std::string, T>> decode(Decoder& d) {
    auto s = d.enter("a map", true, false);
    if (!s) return err(std::move(s.error()));
    std::map<std::string, T> out;
    Result<void> inner;
    while (true) {
      auto k = d.next_key();
      if (!k) {
        inner = err(std::move(k.error()));
        break;
      }
      if (!*k) break;
      auto item = Codec<T>::decode(d);
      if (!item) {
        inner = err(std::move(item.error()));
        break;
      }
      out.insert_or_assign(std::move(**k), std::move(*item));
    }
    if (auto l = d.leave(std::move(inner)); !l) return err(std::move(l.error()));
    return out;
  }
  static Value encode(const std::map<std::string, T>& m) {
    Value::Object o;
    o.reserve(m.size());
    for (const auto& [k, v] : m) o.emplace_back(k, Codec<T>::encode(v));
    return Value(std::move(o));
  }
  // Key order is byte order, sorted or not.
  static void write(TextWriter& w, const std::map<std::string, T>& m) {
    w.begin_object();
    for (const auto& [k, v] : m) {
      w.key(k);
      write_text(w, v);
    }
    w.end_object();
  }
};

// ---------------------------------------------------------------------------------------
// Records: declare once, read and write everywhere.
//
//   template <> struct json::Record<Point> {
//     static constexpr std::string_view name = "CorkboardPoint";   // "struct CorkboardPoint"
//     static constexpr auto fields = std::tuple{
//         json::required("x", &Point::x),
//         json::field("label", &Point::label, json::Omit::IfEmpty)};
//   };
//
// Missing optional keys keep the value of a default-constructed T (so defaults live in the
// struct's member initialisers). Unknown keys are skipped; a field key given twice fails
// with "duplicate field"; missing required keys are reported in declaration order. The
// array form (fields by position) is accepted unless the Record sets
// `static constexpr bool allow_seq = false`; it must give every field, unless the Record
// sets `static constexpr bool seq_defaults = true`: then the array may stop early and the
// missing trailing fields keep their defaults (the array form is then always accepted; a
// surplus element is still an error). A Record that sets `static constexpr bool
// deny_unknown = true` refuses keys it does not declare ("unknown field `x`, expected ...").
enum class Omit {
  Never,      // always written
  IfEmpty,    // left out when .empty()
  IfNone,     // left out when the optional holds nothing
  IfDefault,  // left out when equal to a default-constructed value
};

template <class Owner, class M>
struct Field {
  std::string_view key;
  M Owner::*member;
  bool required;
  Omit omit;
};
template <class Owner, class M>
constexpr Field<Owner, M> field(std::string_view key, M Owner::*member, Omit omit = Omit::Never) {
  return {key, member, false, omit};
}
template <class Owner, class M>
constexpr Field<Owner, M> required(std::string_view key, M Owner::*member) {
  return {key, member, true, Omit::Never};
}

template <class T>
struct Record;

template <class T>
concept IsRecord = requires { Record<T>::fields; };

namespace detail {
template <class T>
constexpr bool allow_seq() {
  if constexpr (requires { Record<T>::allow_seq; })
    return Record<T>::allow_seq;
  else
    return true;
}

template <class T>
constexpr bool deny_unknown() {
  if constexpr (requires { Record<T>::deny_unknown; })
    return Record<T>::deny_unknown;
  else
    return false;
}

template <class T>
std::vector<std::string_view> field_keys() {
  std::vector<std::string_view> keys;
  std::apply([&](const auto&... f) { (keys.push_back(f.key), ...); }, Record<T>::fields);
  return keys;
}

template <class T>
constexpr bool seq_defaults() {
  if constexpr (requires { Record<T>::seq_defaults; })
    return Record<T>::seq_defaults;
  else
    return false;
}

template <class M>
bool omitted(const M& m, Omit omit) {
  switch (omit) {
    case Omit::Never:
      return false;
    case Omit::IfEmpty:
      if constexpr (requires { m.empty(); }) return m.empty();
      return false;
    case Omit::IfNone:
      if constexpr (requires { m.has_value(); }) return !m.has_value();
      return false;
    case Omit::IfDefault:
      if constexpr (std::equality_comparable<M>) return m == M{};
      return false;
  }
  return false;
}

template <class T>
std::string struct_expected() {
  return "struct " + std::string(Record<T>::name);
}

// The order members are written in when keys are sorted: field indices, with `n` standing
// for the extra member (when there is one).
template <std::size_t N>
struct SortedOrder {
  std::array<std::size_t, N + 1> at{};
  std::size_t size = 0;
};
template <std::size_t N>
SortedOrder<N> sorted_order(const std::array<std::string_view, N>& keys,
                            std::string_view extra_key) {
  SortedOrder<N> order;
  if (!extra_key.empty()) order.at[order.size++] = N;
  for (std::size_t i = 0; i < N; ++i) order.at[order.size++] = i;
  auto key_of = [&](std::size_t i) { return i == N ? extra_key : keys[i]; };
  std::stable_sort(order.at.begin(), order.at.begin() + static_cast<std::ptrdiff_t>(order.size),
                   [&](std::size_t a, std::size_t b) { return key_of(a) < key_of(b); });
  return order;
}

// A record's keys in the order its fields are declared, and the order of its fields with
// the keys sorted (computed once).
template <class T>
struct RecordKeys {
  static constexpr std::size_t n = std::tuple_size_v<std::remove_cvref_t<decltype(Record<T>::fields)>>;
  static constexpr std::array<std::string_view, n> keys = std::apply(
      [](const auto&... f) { return std::array<std::string_view, n>{f.key...}; }, Record<T>::fields);
  static const SortedOrder<n>& sorted() {
    static const SortedOrder<n> order = sorted_order(keys, {});
    return order;
  }
};

// Finds a record's field by its key. Files this program writes have their keys sorted, so
// the field that follows the last one found, in key order, is tried first: a record read
// in that order costs one comparison a key.
template <class T>
class FieldFinder {
  using Keys = RecordKeys<T>;

 public:
  std::optional<std::size_t> find(std::string_view key) {
    const SortedOrder<Keys::n>& order = Keys::sorted();
    if (next_ < Keys::n && Keys::keys[order.at[next_]] == key) return order.at[next_++];
    for (std::size_t k = 0; k < Keys::n; ++k) {
      if (Keys::keys[order.at[k]] == key) {
        next_ = k + 1;
        return order.at[k];
      }
    }
    return std::nullopt;
  }

 private:
  std::size_t next_ = 0;  // the place in key order of the field expected next
};

template <class T, std::size_t I = 0>
Result<void> decode_field_at(Decoder& d, std::size_t at, T& out) {
  constexpr auto& fields = Record<T>::fields;
  if constexpr (I < std::tuple_size_v<std::remove_cvref_t<decltype(fields)>>) {
    if (I == at) {
      const auto& f = std::get<I>(fields);
      using M = std::remove_cvref_t<decltype(out.*(f.member))>;
      auto r = Codec<M>::decode(d);
      if (!r) return err(std::move(r.error()));
      out.*(f.member) = std::move(*r);
      return {};
    }
    return decode_field_at<T, I + 1>(d, at, out);
  } else {
    return {};
  }
}

template <class T>
Result<void> decode_record_body(Decoder& d, Decoder::Shape shape, T& out) {
  constexpr auto& fields = Record<T>::fields;
  constexpr std::size_t n = std::tuple_size_v<std::remove_cvref_t<decltype(fields)>>;
  if (shape == Decoder::Shape::Seq) {
    for (std::size_t i = 0; i < n; ++i) {
      auto more = d.next_element();
      if (!more) return err(std::move(more.error()));
      if (!*more) {
        if constexpr (seq_defaults<T>()) return {};  // the rest keep their defaults
        return err(invalid_length(i, struct_expected<T>() + " with " + std::to_string(n) +
                                         (n == 1 ? " element" : " elements")));
      }
      if (auto r = decode_field_at<T>(d, i, out); !r) return r;
    }
    // Too many elements are named by the record as well, like too few.
    if (auto size = d.sequence_size(); size && *size > n)
      return err(invalid_length(*size, struct_expected<T>() + " with " + std::to_string(n) +
                                           (n == 1 ? " element" : " elements")));
    return {};
  }
  bool seen[n == 0 ? 1 : n] = {};
  FieldFinder<T> finder;
  while (true) {
    auto k = d.next_key();
    if (!k) return err(std::move(k.error()));
    if (!*k) break;
    // The field of that key, found once; duplicate keys fail before their value is read.
    const std::optional<std::size_t> found = finder.find(**k);
    if (!found) {
      if constexpr (deny_unknown<T>()) return err(unknown_field(**k, field_keys<T>()));
      if (auto s = d.skip(); !s) return s;
      continue;
    }
    const std::size_t index = *found;
    if (seen[index]) return err(duplicate_field(**k));
    seen[index] = true;
    if (auto r = decode_field_at<T>(d, index, out); !r) return r;
  }
  Result<void> missing;
  std::apply([&](const auto&... f) {
    std::size_t i = 0;
    ((missing && f.required && !seen[i] ? (missing = err(missing_field(f.key)), 0) : 0, ++i), ...);
  }, fields);
  return missing;
}
template <class T, std::size_t I>
void write_member(TextWriter& w, const T& v) {
  const auto& f = std::get<I>(Record<T>::fields);
  if (!omitted(v.*(f.member), f.omit)) {
    w.key(f.key);
    write_text(w, v.*(f.member));
  }
}

template <class T, std::size_t... I>
void write_record(TextWriter& w, const T& v, std::string_view extra_key,
                  std::string_view extra_value, std::index_sequence<I...>) {
  constexpr std::size_t n = sizeof...(I);
  w.begin_object();
  if (!w.options().sort_keys) {
    if (!extra_key.empty()) {
      w.key(extra_key);
      w.string(extra_value);
    }
    (write_member<T, I>(w, v), ...);
  } else {
    using Fn = void (*)(TextWriter&, const T&);
    static constexpr Fn fns[n == 0 ? 1 : n] = {&write_member<T, I>...};
    constexpr const auto& keys = RecordKeys<T>::keys;
    // Computed once for the records written bare and once for those with an extra member;
    // another extra key than the first is sorted on the spot.
    const SortedOrder<n>& bare = RecordKeys<T>::sorted();
    static const std::string first_extra(extra_key);
    static const SortedOrder<n> with_extra = sorted_order(keys, first_extra);
    const SortedOrder<n> other = extra_key.empty() || extra_key == first_extra
                                     ? SortedOrder<n>{}
                                     : sorted_order(keys, extra_key);
    const SortedOrder<n>& order = extra_key.empty() ? bare
                                  : extra_key == first_extra ? with_extra
                                                             : other;
    for (std::size_t k = 0; k < order.size; ++k) {
      const std::size_t i = order.at[k];
      if (i == n) {
        w.key(extra_key);
        w.string(extra_value);
      } else {
        fns[i](w, v);
      }
    }
  }
  w.end_object();
}
}  // namespace detail

// The generic record codec; a hand-written Codec of a record can build on it.
template <class T>
struct RecordCodec {
  static Result<T> decode(Decoder& d) {
    auto s = d.enter(detail::struct_expected<T>(), true,
                     detail::allow_seq<T>() || detail::seq_defaults<T>());
    if (!s) return err(std::move(s.error()));
    T out{};
    auto body = detail::decode_record_body<T>(d, *s, out);
    if (auto l = d.leave(std::move(body)); !l) return err(std::move(l.error()));
    return out;
  }
  static Value encode(const T& v) {
    Value::Object o;
    auto one = [&](const auto& f) {
      using M = std::remove_cvref_t<decltype(v.*(f.member))>;
      if (!detail::omitted(v.*(f.member), f.omit))
        o.emplace_back(std::string(f.key), Codec<M>::encode(v.*(f.member)));
    };
    std::apply([&](const auto&... f) { (one(f), ...); }, Record<T>::fields);
    return Value(std::move(o));
  }
  static void write(TextWriter& w, const T& v) { write(w, v, {}, {}); }
  // With one more string member before the fields (in declaration order), as a tagged
  // variant's tag.
  static void write(TextWriter& w, const T& v, std::string_view extra_key,
                    std::string_view extra_value) {
    detail::write_record(
        w, v, extra_key, extra_value,
        std::make_index_sequence<
            std::tuple_size_v<std::remove_cvref_t<decltype(Record<T>::fields)>>>{});
  }
};

template <IsRecord T>
struct Codec<T> : RecordCodec<T> {};

}  // namespace tamsel::json
