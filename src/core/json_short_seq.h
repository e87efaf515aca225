// Records whose array form may be shorter than their field list: an array of up to N
// values fills the first fields in order and the missing trailing fields keep their
// defaults. The object form and the writer are those of every record. Use as
//
//   template <> struct json::Codec<Options> : json::ShortSeqRecordCodec<Options> {};
#pragma once

#include <tuple>
#include <type_traits>
#include <utility>

#include "core/json.h"

namespace tamsel::json {

template <class T>
struct ShortSeqRecordCodec {
  static Result<T> decode(Decoder& d) {
    auto s = d.enter(detail::struct_expected<T>(), true, true);
    if (!s) return err(std::move(s.error()));
    T out{};
    Result<void> body;
    if (*s == Decoder::Shape::Map) {
      body = detail::decode_record_body<T>(d, *s, out);
    } else {
      constexpr std::size_t n =
          std::tuple_size_v<std::remove_cvref_t<decltype(Record<T>::fields)>>;
      for (std::size_t i = 0; i < n; ++i) {
        auto more = d.next_element();
        if (!more) {
          body = err(std::move(more.error()));
          break;
        }
        if (!*more) break;
        if (auto r = detail::decode_field_at<T>(d, i, out); !r) {
          body = std::move(r);
          break;
        }
      }
    }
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
};

}  // namespace tamsel::json
