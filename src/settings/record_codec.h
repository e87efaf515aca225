// A record codec for settings records, whose every field has a default: besides the
// object form, an array is read by position and positions missing at the end keep their
// defaults (a surplus position is an error). The object form and the writer are the
// generic record's.
#pragma once

#include <span>
#include <string_view>
#include <tuple>
#include <utility>

#include "core/json.h"

namespace tamsel::settings {

template <class T>
struct DefaultingRecordCodec {
  static json::Result<T> decode(json::Decoder& d) {
    auto shape = d.enter(json::detail::struct_expected<T>(), true, true);
    if (!shape) return json::err(std::move(shape.error()));
    T out{};
    json::Result<void> body;
    if (*shape == json::Decoder::Shape::Map) {
      body = json::detail::decode_record_body<T>(d, *shape, out);
    } else {
      body = decode_positions(d, out);
    }
    if (auto l = d.leave(std::move(body)); !l) return json::err(std::move(l.error()));
    return out;
  }

  static json::Value encode(const T& v) {
    json::Value::Object o;
    auto one = [&](const auto& f) {
      using M = std::remove_cvref_t<decltype(v.*(f.member))>;
      if (!json::detail::omitted(v.*(f.member), f.omit))
        o.emplace_back(std::string(f.key), json::Codec<M>::encode(v.*(f.member)));
    };
    std::apply([&](const auto&... f) { (one(f), ...); }, json::Record<T>::fields);
    return json::Value(std::move(o));
  }

 private:
  static json::Result<void> decode_positions(json::Decoder& d, T& out) {
    constexpr std::size_t n =
        std::tuple_size_v<std::remove_cvref_t<decltype(json::Record<T>::fields)>>;
    for (std::size_t i = 0; i < n; ++i) {
      auto more = d.next_element();
      if (!more) return json::err(std::move(more.error()));
      if (!*more) return {};  // the remaining fields keep their defaults
      if (auto r = json::detail::decode_field_at<T>(d, i, out); !r) return r;
    }
    return {};  // leave() refuses any surplus position
  }
};

// An enumeration written as its name. Also accepted: an object whose only member is the
// name with the value null ({"openai": null}).
template <class E>
struct NamedEnumCodec {
  // `names` in the enumeration's order; `expected` names the type ("enum ProviderId").
  static json::Result<E> decode(json::Decoder& d, std::span<const std::string_view> names,
                                std::string_view expected) {
    auto v = d.capture();
    if (!v) return json::err(std::move(v.error()));
    const json::Value& value = *v;
    std::string name;
    if (value.is_string()) {
      name = value.as_string();
    } else if (value.is_object() && value.as_object().size() == 1 &&
               value.as_object().front().second.is_null()) {
      name = value.as_object().front().first;
    } else if (value.is_object() && value.as_object().size() == 1) {
      return json::err(d.fix(json::invalid_type(json::describe(value.as_object().front().second),
                                                "unit variant")));
    } else {
      return json::err(d.fix(json::invalid_type(json::describe(value), expected)));
    }
    for (std::size_t i = 0; i < names.size(); ++i)
      if (names[i] == name) return static_cast<E>(i);
    return json::err(d.fix(json::unknown_variant(name, names)));
  }
};

}  // namespace tamsel::settings
