// Wire types of the model replies whose confidence is read leniently, shared by the
// reply readers of the extraction core (not part of its public surface).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "extract/extract.h"

namespace tamsel::extract {
// A confidence read from whatever value the model gave.
struct LenientConfidence {
  std::optional<float> value;
};
// A list of texts read from whatever value the model gave (lenient_text_list).
struct LenientList {
  std::vector<std::string> items;
};
}  // namespace tamsel::extract

namespace tamsel::json {
template <>
struct Codec<extract::LenientConfidence> {
  static Result<extract::LenientConfidence> decode(Decoder& d) {
    auto v = d.capture();
    if (!v) return err(std::move(v.error()));
    return extract::LenientConfidence{extract::lenient_confidence(*v)};
  }
  static Value encode(const extract::LenientConfidence& c) { return c.value ? Value::f32(*c.value) : Value(); }
};
template <>
struct Codec<extract::LenientList> {
  static Result<extract::LenientList> decode(Decoder& d) {
    auto v = d.capture();
    if (!v) return err(std::move(v.error()));
    return extract::LenientList{extract::lenient_text_list(*v)};
  }
  static Value encode(const extract::LenientList& l) { return Codec<std::vector<std::string>>::encode(l.items); }
};
}  // namespace tamsel::json
