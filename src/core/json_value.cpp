/*
 * Builds the reader's error texts and carries the parts of Value that search, change or sort
 * members. The error builders each put one sentence together and hand it to custom(); the "found"
 * part can come from describe(), which uses format_f64() for floats and describe_string() for
 * text. An object is a plain vector of members in which a key may repeat: find() and
 * normalize_maps() both let the last one win, while erase() removes them all.
 */
#include "core/json_value.h"

#include <algorithm>
#include <cstdio>

#include "core/json_writer.h"
#include "core/unicode.h"

namespace tamsel::json {

// ---------------------------------------------------------------------------------------
// Error

std::string Error::to_string() const {
  if (!has_position()) return message;
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

Error custom(std::string message) { return Error{std::move(message)}; }

namespace {
// "{what}: {found}, expected {expected}".
Error found_expected(std::string_view what, std::string_view found, std::string_view expected) {
  std::string m(what);
  m += ": ";
  m += found;
  m += ", expected ";
  m += expected;
  return custom(std::move(m));
}
}  // namespace

Error invalid_type(std::string_view found, std::string_view expected) {
  return found_expected("invalid type", found, expected);
}

Error invalid_value(std::string_view found, std::string_view expected) {
  return found_expected("invalid value", found, expected);
}

Error invalid_length(std::size_t len, std::string_view expected) {
  std::string m = "invalid length " + std::to_string(len) + ", expected ";
  m += expected;
  return custom(std::move(m));
}

Error missing_field(std::string_view key) {
  return custom("missing field `" + std::string(key) + "`");
}

Error duplicate_field(std::string_view key) {
  return custom("duplicate field `" + std::string(key) + "`");
}

namespace {
// "expected `a`", "expected `a` or `b`", "expected one of `a`, `b`, `c`".
std::string expected_names(std::span<const std::string_view> names) {
  // An empty list would fall into the last branch and end in "one of " with no names, so both
  // callers deal with that case before coming here.
  std::string m = "expected ";
  auto tick = [](std::string_view v) { return "`" + std::string(v) + "`"; };
  if (names.size() == 1) {
    m += tick(names[0]);
  } else if (names.size() == 2) {
    m += tick(names[0]) + " or " + tick(names[1]);
  } else {
    m += "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i) m += ", ";
      m += tick(names[i]);
    }
  }
  return m;
}
}  // namespace

Error unknown_field(std::string_view name, std::span<const std::string_view> fields) {
  std::string m = "unknown field `" + std::string(name) + "`, ";
  m += fields.empty() ? std::string("there are no fields") : expected_names(fields);
  return custom(std::move(m));
}

Error unknown_variant(std::string_view name, std::span<const std::string_view> variants) {
  std::string m = "unknown variant `" + std::string(name) + "`, ";
  if (variants.empty()) {
    m += "there are no variants";
    return custom(std::move(m));
  }
  m += expected_names(variants);
  return custom(std::move(m));
}

namespace {

void append_hex_escape(std::string& out, char32_t cp) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(cp));
  out += buf;
}

}  // namespace

std::string describe_string(std::string_view s) {
  std::string out = "string \"";
  for (std::size_t i = 0; i < s.size();) {
    // Each byte that does not start a well-formed character stands for one U+FFFD.
    const unicode::CodePoint c = unicode::decode_at(s, i);
    // Going on by a single byte makes the scan try again at the very next one, so a good character
    // right after a broken one is still found.
    if (!c.valid) {
      unicode::append_utf8(out, unicode::kReplacementChar);
      ++i;
      continue;
    }
    const char32_t cp = c.cp;
    const std::size_t n = c.size;
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case 0: out += "\\0"; break;
      default:
        // Covers the controls without a short escape, DEL, and 0x80 to 0x9F, none of which would
        // show in a message.
        if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0))
          append_hex_escape(out, cp);
        else
          out.append(s.substr(i, n));
    }
    i += n;
  }
  out += '"';
  return out;
}

std::string describe(const Value& v) {
  switch (v.type()) {
    case Value::Type::Null: return "null";
    case Value::Type::Bool: return v.as_bool() ? "boolean `true`" : "boolean `false`";
    case Value::Type::UInt: return "integer `" + std::to_string(v.as_uint()) + "`";
    case Value::Type::Int: return "integer `" + std::to_string(v.as_int()) + "`";
    // A 32-bit float is widened first, so 0.1f is described as `0.10000000149011612`.
    case Value::Type::Double:
    case Value::Type::Float: return "floating point `" + format_f64(v.as_double()) + "`";
    case Value::Type::String: return describe_string(v.as_string());
    case Value::Type::Array: return "sequence";
    case Value::Type::Object: return "map";
  }
  return {};
}

// ---------------------------------------------------------------------------------------
// Value

double Value::as_double() const {
  // Integers beyond 2^53 may be rounded. A value that is not a number gives 0 instead of throwing,
  // so test is_number() first where a 0 would mislead.
  switch (type()) {
    case Type::UInt: return static_cast<double>(as_uint());
    case Type::Int: return static_cast<double>(as_int());
    case Type::Double: return std::get<double>(v_);
    case Type::Float: return static_cast<double>(std::get<float>(v_));
    default: return 0;
  }
}

const Value* Value::find(std::string_view key) const {
  // Anything but an object answers null here, where as_object() would throw.
  if (!is_object()) return nullptr;
  const auto& o = as_object();
  for (auto it = o.rbegin(); it != o.rend(); ++it)
    if (it->first == key) return &it->second;
  return nullptr;
}

Value* Value::find(std::string_view key) {
  // This overload runs on a non-const Value, so dropping the const only gives back access the
  // caller already had.
  return const_cast<Value*>(static_cast<const Value*>(this)->find(key));
}

Value& Value::set(std::string key, Value v) {
  // find() is null for a non-object too, and as_object() below then throws
  // std::bad_variant_access. The reference returned lasts only until the member vector grows or is
  // rearranged.
  if (Value* existing = find(key)) {
    *existing = std::move(v);
    return *existing;
  }
  auto& o = as_object();
  o.emplace_back(std::move(key), std::move(v));
  return o.back().second;
}

bool Value::erase(std::string_view key) {
  auto& o = as_object();
  auto n = o.size();
  // The remaining members keep their order, and the change in size tells whether anything was
  // removed.
  std::erase_if(o, [&](const Member& m) { return m.first == key; });
  return o.size() != n;
}

void normalize_maps(Value& v) {
  if (v.is_array()) {
    for (auto& x : v.as_array()) normalize_maps(x);
  } else if (v.is_object()) {
    auto& o = v.as_object();
    for (auto& m : o) normalize_maps(m.second);
    // The sort must be stable: equal keys stay in their incoming order, so the loop below meets
    // the latest one last. {b:1, a:2, b:3} sorts to a:2, b:1, b:3 and ends as a:2, b:3.
    std::stable_sort(o.begin(), o.end(),
                     [](const Value::Member& a, const Value::Member& b) { return a.first < b.first; });
    Value::Object out;
    out.reserve(o.size());
    for (auto& m : o) {
      // Repeats are neighbours after the sort, so comparing with the last kept member finds them
      // all.
      if (!out.empty() && out.back().first == m.first)
        out.back().second = std::move(m.second);
      else
        out.push_back(std::move(m));
    }
    o = std::move(out);
  }
}


}  // namespace tamsel::json
