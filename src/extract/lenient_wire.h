// Wire types of the model replies whose confidence is read leniently, shared by the
// reply readers of the extraction core (not part of its public surface).
#pragma once

#include <optional>

#include "core/json.h"
#include "extract/extract.h"

namespace tamsel::extract {
// A confidence read from whatever value the model gave.
struct LenientConfidence {
  std::optional<float> value;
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
}  // namespace tamsel::json
