// Readers shared by every model reply: the JSON object inside a reply, lenient
// confidences and the collapsing of the short texts a model supplies.
#include <charconv>
#include <cmath>

#include "core/unicode.h"
#include "extract/extract.h"

namespace tamsel::extract {

std::optional<std::string_view> find_json_object(std::string_view text) {
  std::string_view t = unicode::trim(text);
  if (!t.empty() && t.front() == '{' && t.back() == '}') return t;
  std::size_t open = t.find('{');
  std::size_t close = t.rfind('}');
  if (open == std::string_view::npos || close == std::string_view::npos || close <= open) return std::nullopt;
  return t.substr(open, close - open + 1);
}

std::optional<float> lenient_confidence(const json::Value& v) {
  if (v.is_number()) {
    if (v.type() == json::Value::Type::Float) return v.as_float();
    return static_cast<float>(v.as_double());
  }
  if (!v.is_string()) return std::nullopt;
  std::string_view s = unicode::trim(v.as_string());
  if (s.empty()) return std::nullopt;
  // A leading "+" is accepted as a floating-point reader does; from_chars does not take it.
  if (s.front() == '+') s.remove_prefix(1);
  double d = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
  if (ec == std::errc::result_out_of_range) {
    // Too large or too small for a double: the sign decides which infinity or zero.
    bool negative = !s.empty() && s.front() == '-';
    bool tiny = s.find_first_of("eE") != std::string_view::npos && s.find("e-") != std::string_view::npos;
    if (ptr == s.data() + s.size()) return tiny ? (negative ? -0.0f : 0.0f) : (negative ? -INFINITY : INFINITY);
    return std::nullopt;
  }
  if (ec != std::errc() || ptr != s.data() + s.size()) {
    // The words a floating-point reader also takes.
    std::string lower;
    for (char c : s) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    std::string_view l = lower;
    bool neg = false;
    if (!l.empty() && l.front() == '-') {
      neg = true;
      l.remove_prefix(1);
    }
    if (l == "inf" || l == "infinity") return neg ? -INFINITY : INFINITY;
    if (l == "nan") return NAN;
    return std::nullopt;
  }
  return static_cast<float>(d);
}

std::string collapse_and_cut(std::string_view text, std::size_t limit) {
  const std::string collapsed = unicode::collapse_white_space(text);
  std::string_view cut = unicode::truncate_chars(collapsed, limit);
  return std::string(unicode::trim(cut));
}

}  // namespace tamsel::extract
