/*
 * Turns a variant written as a string, or as a one-key map holding null, into its index in the
 * list of names. decode_variant picks the path by form: UnitMap and Value capture the whole value
 * first, while Identifier reads in place when the decoder can give a mark. A name is accepted only
 * through find_variant, so an unknown one gets the same message on every path. UnitMap, and
 * Identifier when reading in place, have the decoder position their errors; the Value path returns
 * its own without a position.
 */
#include "core/json_enum.h"

#include <string>

namespace tamsel::json {

Result<std::size_t> find_variant(std::string_view name, std::span<const std::string_view> names) {
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return i;
  return err(unknown_variant(name, names));
}

namespace detail {

namespace {

using Names = std::span<const std::string_view>;

// The only member of a map that names a variant, when the map has exactly one.
const Value::Member* single_member(const Value& v) {
  if (!v.is_object() || v.as_object().size() != 1) return nullptr;
  return &v.as_object().front();
}

// Because the value is captured first, d.fix() places these errors where the value ends. The
// member's value is checked before its name, so {"nope": 1} is an invalid type, not an unknown
// variant. An empty map or one with two keys has no single member and is reported against the
// enumeration's name.
Result<std::size_t> decode_unit_map(Decoder& d, Names names, std::string_view type_name) {
  auto v = d.capture();
  if (!v) return err(std::move(v.error()));
  const Value& value = *v;
  const Value::Member* member = single_member(value);
  std::string_view name;
  if (value.is_string()) {
    name = value.as_string();
  } else if (member && member->second.is_null()) {
    name = member->first;
  } else if (member) {
    return err(d.fix(invalid_type(describe(member->second), "unit variant")));
  } else {
    return err(d.fix(invalid_type(describe(value), "enum " + std::string(type_name))));
  }
  auto i = find_variant(name, names);
  if (!i) return err(d.fix(std::move(i.error())));
  return i;
}

// Inside the map form of an identifier, entered: its one key and the null after it.
Result<std::size_t> identifier_map(Decoder& d, Names names) {
  // Stands until the success branch replaces it; every other branch sets inner, so leave()
  // receives the failure.
  Result<std::size_t> out = err(invalid_type("map", "variant identifier"));
  Result<void> inner;
  auto key = d.next_key();
  if (!key) {
    inner = err(std::move(key.error()));
  } else if (*key) {
    auto found = find_variant(**key, names);
    // The null is taken only after a known name; otherwise false stands in and the next test
    // reports the name.
    auto null = found ? d.take_null() : Result<bool>(false);
    if (!found) {
      inner = err(d.fix(std::move(found.error())));
    } else if (!null) {
      inner = err(std::move(null.error()));
    } else if (!*null) {
      inner = err(d.invalid_type_here("unit variant"));
    } else if (auto more = d.next_key(); !more) {
      inner = err(std::move(more.error()));
    } else if (*more) {
      inner = err(d.fix(invalid_length(2, "a map with a single key")));
    } else {
      out = *found;
    }
  } else {
    inner = err(d.fix(invalid_length(0, "a map with a single key")));
  }
  if (auto l = d.leave(std::move(inner)); !l) return err(std::move(l.error()));
  return out;
}

Result<std::size_t> identifier_from_value(const Value& v, Names names) {
  if (v.is_string()) return find_variant(v.as_string(), names);
  if (v.is_object()) {
    ValueDecoder d(v);
    if (auto s = d.enter("variant identifier", true, false); !s) return err(std::move(s.error()));
    return identifier_map(d, names);
  }
  return err(invalid_type(describe(v), "variant identifier"));
}

Result<std::size_t> decode_identifier(Decoder& d, Names names) {
  auto m = d.mark();
  if (!m) {
    // A value source without look-ahead: the value is taken whole first.
    auto v = d.capture();
    if (!v) return err(std::move(v.error()));
    return identifier_from_value(*v, names);
  }
  if (d.enter("variant identifier", true, false)) return identifier_map(d, names);
  // The failed enter() is undone and its error dropped, so a number, say, is reported by
  // read_string instead.
  d.rewind(*m);
  auto s = d.read_string("variant identifier");
  if (!s) return err(std::move(s.error()));
  auto i = find_variant(*s, names);
  if (!i) return err(d.fix(std::move(i.error())));
  return i;
}

}  // namespace

Result<std::size_t> variant_from_value(const Value& v, Names names) {
  if (v.is_string()) return find_variant(v.as_string(), names);
  if (v.is_object()) {
    const Value::Member* member = single_member(v);
    if (!member) return err(invalid_value("map", "map with a single key"));
    // The name is checked before its value, the other way round from decode_unit_map: {"nope": 1}
    // is an unknown variant here.
    auto i = find_variant(member->first, names);
    if (!i) return i;
    if (!member->second.is_null())
      return err(invalid_type(describe(member->second), "unit variant"));
    return i;
  }
  return err(invalid_type(describe(v), "string or map"));
}

Result<std::size_t> decode_variant(Decoder& d, EnumForm form, Names names,
                                   std::string_view type_name) {
  switch (form) {
    case EnumForm::UnitMap: return decode_unit_map(d, names, type_name);
    case EnumForm::Identifier: return decode_identifier(d, names);
    case EnumForm::Value: break;
  }
  // Read whole first, so that the same rules hold whatever the source.
  auto v = d.capture();
  if (!v) return err(std::move(v.error()));
  return variant_from_value(*v, names);
}

}  // namespace detail

}  // namespace tamsel::json
