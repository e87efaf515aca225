// Records: plain structs declared once (their fields, keys, required flags and omission
// rules) and read and written everywhere by the generic record codec.
#pragma once

#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json_codec.h"

namespace tamsel::json {

// A record is declared as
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
void write_members(TextWriter& w, const T& v, std::index_sequence<I...>) {
  (write_member<T, I>(w, v), ...);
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
    write_members(w, v, std::index_sequence<I...>{});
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
  // The fields alone, in declaration order, as members of an object the caller has begun
  // and will end: for a text that gives members of its own after the record's.
  static void write_fields(TextWriter& w, const T& v) {
    detail::write_members(
        w, v, std::make_index_sequence<std::tuple_size_v<std::remove_cvref_t<decltype(Record<T>::fields)>>>{});
  }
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
