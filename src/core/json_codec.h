// Codecs: how a type is read from a Decoder and written as a Value or as text. The
// built-in types, lists, maps and options are here; records are in json_record.h and
// enumerations written by name in json_enum.h.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/json_decoder.h"
#include "core/json_writer.h"

namespace tamsel::json {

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

}  // namespace tamsel::json
