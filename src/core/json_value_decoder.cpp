/*
 * Turns numbers, tagged maps and Values held in memory into typed results, with the reader's error
 * texts on a mismatch. The Decoder helpers are built on read_number(), enter(), next_key() and
 * leave(), and ValueDecoder answers those calls from a Value. Its state is next_, the one value
 * waiting to be read, and a stack of frames for the containers being walked. next_key() and
 * next_element() set next_, a read clears it, and a successful enter() must be paired with a
 * leave().
 */
#include <string>

#include "core/json_codec.h"
#include "core/json_decoder.h"
#include "core/json_enum.h"

namespace tamsel::json {

// ---------------------------------------------------------------------------------------
// Decoder helpers

Result<uint64_t> Decoder::read_uint(std::string_view expected, uint64_t max) {
  // A whole number out of range is a wrong value, but a Float is a wrong type even without a
  // fraction: 3.0 is refused where 3 passes.
  auto n = read_number(expected);
  if (!n) return err(std::move(n.error()));
  switch (n->kind) {
    case Number::Kind::UInt:
      if (n->u > max) return err(fix(invalid_value(n->describe(), expected)));
      return n->u;
    case Number::Kind::Int: return err(fix(invalid_value(n->describe(), expected)));
    case Number::Kind::Float: return err(fix(invalid_type(n->describe(), expected)));
  }
  return 0;
}

Result<int64_t> Decoder::read_int(std::string_view expected, int64_t min, int64_t max) {
  auto n = read_number(expected);
  if (!n) return err(std::move(n.error()));
  switch (n->kind) {
    case Number::Kind::UInt:
      // Compared as unsigned and before the cast, since a number above INT64_MAX would otherwise
      // turn negative and slip under the limit. This needs `max` to be zero or more.
      if (n->u > static_cast<uint64_t>(max)) return err(fix(invalid_value(n->describe(), expected)));
      return static_cast<int64_t>(n->u);
    case Number::Kind::Int:
      if (n->i < min || n->i > max) return err(fix(invalid_value(n->describe(), expected)));
      return n->i;
    case Number::Kind::Float: return err(fix(invalid_type(n->describe(), expected)));
  }
  return 0;
}

// Whole numbers are accepted as well; beyond 2^53 the conversion may round them.
Result<double> Decoder::read_double(std::string_view expected) {
  auto n = read_number(expected);
  if (!n) return err(std::move(n.error()));
  switch (n->kind) {
    case Number::Kind::UInt: return static_cast<double>(n->u);
    case Number::Kind::Int: return static_cast<double>(n->i);
    case Number::Kind::Float: return n->f;
  }
  return 0.0;
}

// Reads a map in which one entry, at any place, names the variant. The other entries are captured
// untyped, because what they should be is not known until the tag is. With tag key "type",
// {"a":1,"type":"x"} gives the tag found for x and the rest {"a":1}.
Result<TaggedEntries> read_internally_tagged(Decoder& d, std::string_view expected,
                                             std::string_view tag_key,
                                             std::span<const std::string_view> variants,
                                             std::size_t expected_entries) {
  auto shape = d.enter(expected, true, false);
  if (!shape) return err(std::move(shape.error()));
  std::optional<std::size_t> tag;
  Value::Object rest;
  rest.reserve(expected_entries);
  // From here on an error is stored and ends the loop instead of returning, so that leave() still
  // runs for the container enter() opened.
  Result<void> inner;
  while (true) {
    auto k = d.next_key();
    if (!k) {
      inner = err(std::move(k.error()));
      break;
    }
    if (!*k) break;
    if (**k == tag_key) {
      if (tag) {
        inner = err(duplicate_field(tag_key));
        break;
      }
      auto name = d.read_string("variant identifier");
      if (!name) {
        inner = err(std::move(name.error()));
        break;
      }
      auto found = find_variant(*name, variants);
      if (!found) {
        inner = err(d.fix(std::move(found.error())));
        break;
      }
      tag = *found;
      continue;
    }
    auto v = d.capture();
    if (!v) {
      inner = err(std::move(v.error()));
      break;
    }
    // Repeated keys are all kept, in order; only the tag is checked for duplicates.
    rest.emplace_back(std::move(**k), std::move(*v));
  }
  // `inner` is tested first so that a missing tag does not replace an earlier error.
  if (inner && !tag) inner = err(missing_field(tag_key));
  if (auto l = d.leave(std::move(inner)); !l) return err(std::move(l.error()));
  return TaggedEntries{*tag, Value(std::move(rest))};
}

// ---------------------------------------------------------------------------------------
// ValueDecoder

Result<const Value*> ValueDecoder::take() {
  // Clearing next_ lets a value be read once; a second read with no next_key() or next_element()
  // in between gives this error, not the old value.
  if (!next_) return err(custom("no value to read"));
  const Value* v = next_;
  next_ = nullptr;
  return v;
}

Result<bool> ValueDecoder::take_null() {
  if (!next_) return err(custom("no value to read"));
  // A value other than null stays in next_, so the caller can go on and read it as its real type.
  if (!next_->is_null()) return false;
  next_ = nullptr;
  return true;
}

Result<std::string> ValueDecoder::read_string(std::string_view expected) {
  auto v = take();
  if (!v) return err(std::move(v.error()));
  if (!(*v)->is_string()) return err(invalid_type(describe(**v), expected));
  // Moving spares a copy but leaves the source text unspecified, so a consumed Value is good for
  // one pass.
  if (consume_) return std::move(movable(*v).as_string());
  return (*v)->as_string();
}

Result<bool> ValueDecoder::read_bool(std::string_view expected) {
  auto v = take();
  if (!v) return err(std::move(v.error()));
  if (!(*v)->is_bool()) return err(invalid_type(describe(**v), expected));
  return (*v)->as_bool();
}

Result<Number> ValueDecoder::read_number(std::string_view expected) {
  auto v = take();
  if (!v) return err(std::move(v.error()));
  const Value& x = **v;
  Number n;
  switch (x.type()) {
    case Value::Type::UInt:
      n.kind = Number::Kind::UInt;
      n.u = x.as_uint();
      return n;
    case Value::Type::Int:
      // Value stores any signed integer as Int, even a positive one. Passing it on as UInt lets
      // Value(5) satisfy read_uint() and keeps the Int kind for numbers below zero.
      if (x.as_int() >= 0) {
        n.kind = Number::Kind::UInt;
        n.u = static_cast<uint64_t>(x.as_int());
      } else {
        n.kind = Number::Kind::Int;
        n.i = x.as_int();
      }
      return n;
    case Value::Type::Double:
    case Value::Type::Float:
      n.kind = Number::Kind::Float;
      n.f = x.as_double();
      return n;
    default: return err(invalid_type(describe(x), expected));
  }
}

Result<Decoder::Shape> ValueDecoder::enter(std::string_view expected, bool map_ok, bool seq_ok) {
  auto v = take();
  if (!v) return err(std::move(v.error()));
  const Value& x = **v;
  if (x.is_object() && map_ok) {
    // The frame holds a pointer, not a copy, so the Value must outlive the walk. A mismatch pushes
    // no frame, and leave() must not follow it.
    frames_.push_back(Frame{&x});
    return Shape::Map;
  }
  if (x.is_array() && seq_ok) {
    frames_.push_back(Frame{&x});
    return Shape::Seq;
  }
  return err(invalid_type(describe(x), expected));
}

Result<std::optional<std::string>> ValueDecoder::next_key() {
  // Needs an open map: back() on an empty stack is undefined, and as_object() throws on an array.
  // The index moves on as the key is handed out, so a value left unread is passed over by the next
  // call.
  Frame& f = frames_.back();
  const auto& o = f.container->as_object();
  if (f.index >= o.size()) return std::optional<std::string>{};
  const auto& m = o[f.index++];
  next_ = &m.second;
  if (consume_) return std::optional<std::string>(std::move(const_cast<std::string&>(m.first)));
  return std::optional<std::string>(m.first);
}

Result<bool> ValueDecoder::next_element() {
  Frame& f = frames_.back();
  const auto& a = f.container->as_array();
  if (f.index >= a.size()) return false;
  next_ = &a[f.index++];
  return true;
}

Result<void> ValueDecoder::leave(Result<void> inner) {
  Frame f = frames_.back();
  // The frame is popped even when `inner` failed, which makes the enclosing container the current
  // one again.
  frames_.pop_back();
  next_ = nullptr;
  if (!inner) return inner;
  std::size_t size = f.container->is_object() ? f.container->as_object().size()
                                              : f.container->as_array().size();
  // Stopping early is an error: after 1 of 3 array elements the text is "invalid length 3,
  // expected 1 element in sequence".
  if (f.index < size) {
    std::string what = std::to_string(f.index) + (f.index == 1 ? " element in " : " elements in ") +
                       (f.container->is_object() ? "map" : "sequence");
    return err(invalid_length(size, what));
  }
  return {};
}

Result<void> ValueDecoder::skip() {
  // Taking a container drops everything below it, as no frame was opened for it.
  auto v = take();
  if (!v) return err(std::move(v.error()));
  return {};
}

Result<Value> ValueDecoder::capture() {
  auto v = take();
  if (!v) return err(std::move(v.error()));
  // Without consume mode this is a deep copy and the source stays as it was.
  if (consume_) return std::move(movable(*v));
  return **v;
}

Error ValueDecoder::invalid_type_here(std::string_view expected) {
  auto v = take();
  if (!v) return v.error();
  return invalid_type(describe(**v), expected);
}

}  // namespace tamsel::json
