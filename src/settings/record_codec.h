// Codecs shared by the settings records. (Records whose every field has a default set
// `seq_defaults` in their json::Record declaration: a short array form keeps the defaults
// of the missing trailing fields.)
#pragma once

#include <span>
#include <string_view>
#include <tuple>
#include <utility>

#include "core/json.h"

namespace tamsel::settings {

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
