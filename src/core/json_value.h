// JSON values and the reader's error texts: the Value a document is parsed into, the
// builders of every error message ("invalid type: {found}, expected {exp}", "missing
// field `x`", ...) and how a found value is described in them.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/json_error.h"

namespace tamsel::json {

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> err(Error e) { return std::unexpected(std::move(e)); }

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

}  // namespace tamsel::json
