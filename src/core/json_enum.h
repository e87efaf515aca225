// Enumerations written as their names, declared once like records:
//
//   template <> struct json::Enum<project::ChapterStatus> {
//     static constexpr std::string_view name = "ChapterStatus";   // "enum ChapterStatus"
//     static constexpr std::array<std::string_view, 3> names = {"draft", "revised", "final"};
//     static constexpr EnumForm form = EnumForm::Value;
//   };
//
// `names` are in the enumeration's order (the variant of value i is names[i]). The generic
// codec writes the name and reads it in the declared form; every form answers a name it
// does not know with "unknown variant `x`, expected ...".
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "core/json_codec.h"

namespace tamsel::json {

// The forms a variant is read in besides its name as a string.
enum class EnumForm {
  // A map whose only key names the variant, with the value null ({"openai": null}); the
  // value is read whole first and an error stands where it ends. Other values are "invalid
  // type: ..., expected enum {name}".
  UnitMap,
  // The same two forms, read from text as they come ("variant identifier"; a map of more
  // than one key is "invalid length 2, expected a map with a single key"). A source
  // without look-ahead reads the value whole first.
  Identifier,
  // The same two forms, read whole and checked as a value ("expected string or map"); an
  // error is placed by the container around the value.
  Value,
};

template <class E>
struct Enum;

template <class E>
concept IsEnum = requires { Enum<E>::names; };

// The place of `name` among `names`, or the "unknown variant" error naming them all.
Result<std::size_t> find_variant(std::string_view name, std::span<const std::string_view> names);

namespace detail {
// Reads a variant of `names` in `form`; `type_name` names the enumeration in messages.
Result<std::size_t> decode_variant(Decoder& d, EnumForm form,
                                   std::span<const std::string_view> names,
                                   std::string_view type_name);
// The rules of EnumForm::Value, over a value already read.
Result<std::size_t> variant_from_value(const Value& v, std::span<const std::string_view> names);
}  // namespace detail

template <IsEnum E>
std::span<const std::string_view> enum_names() {
  return std::span<const std::string_view>(Enum<E>::names);
}
template <IsEnum E>
std::string_view enum_name(E e) {
  return Enum<E>::names[static_cast<std::size_t>(e)];
}
template <IsEnum E>
std::optional<E> enum_from_name(std::string_view name) {
  const auto names = enum_names<E>();
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return static_cast<E>(i);
  return std::nullopt;
}
// The variant a value names, by the rules of EnumForm::Value.
template <IsEnum E>
Result<E> enum_from_value(const Value& v) {
  auto i = detail::variant_from_value(v, enum_names<E>());
  if (!i) return err(std::move(i.error()));
  return static_cast<E>(*i);
}

template <IsEnum E>
struct Codec<E> {
  static Result<E> decode(Decoder& d) {
    auto i = detail::decode_variant(d, Enum<E>::form, enum_names<E>(), Enum<E>::name);
    if (!i) return err(std::move(i.error()));
    return static_cast<E>(*i);
  }
  static Value encode(E e) { return Value(enum_name(e)); }
  static void write(TextWriter& w, E e) { w.string(enum_name(e)); }
};

}  // namespace tamsel::json
