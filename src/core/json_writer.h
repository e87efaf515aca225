// Writing JSON text: the layouts the files and replies use, and the writer that produces
// them, as one string or in pieces handed to a sink.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_value.h"

namespace tamsel::json {

struct WriteOptions {
  bool pretty = false;       // two blanks of indent per level, no final newline
  bool sort_keys = false;    // every object's keys in ascending byte order
  bool f32_widened = false;  // 32-bit floats as the shortest text of the widened double
  // 32-bit floats that are not finite as the nearest finite value (NaN as 0) instead of
  // null, for files that must always read back.
  bool f32_finite = false;
};
inline constexpr WriteOptions kPrettySorted{true, true, true};   // project.json
inline constexpr WriteOptions kPrettyOrdered{true, false, true}; // registry, settings, stats
inline constexpr WriteOptions kCompact{false, false, false};     // replies, sidecars, payloads

std::string write(const Value& v, const WriteOptions& o = kCompact);
// The same text handed to `sink` in pieces of some tens of kilobytes, in order, so that a
// large document is never held whole. Stops calling `sink` once it returns false; returns
// whether every call succeeded.
bool write_chunked(const Value& v, const WriteOptions& o,
                   const std::function<bool(std::string_view)>& sink);
// A JSON string literal with the writer's escapes.
std::string quote(std::string_view s);

// Writes JSON text as it goes, in the layout of the options: the writer behind write(),
// and the one typed values are written with directly (write_text below), without
// building a Value first. Objects and arrays are opened and closed in order; inside an
// object every member starts with key().
class TextWriter {
 public:
  // With a sink, the text is handed over in pieces of some tens of kilobytes; without
  // one it is gathered and taken with take().
  explicit TextWriter(const WriteOptions& o,
                      const std::function<bool(std::string_view)>* sink = nullptr);
  const WriteOptions& options() const { return o_; }

  void null() { item(); out_ += "null"; }
  void boolean(bool b) { item(); out_ += b ? "true" : "false"; }
  void uint(uint64_t u);
  void sint(int64_t i);
  void f64(double d);
  void f32(float f);
  void string(std::string_view s);
  void value(const Value& v);
  // Text that is already JSON, placed as one value.
  void raw(std::string_view json) {
    item();
    out_ += json;
    maybe_flush();
  }
  void begin_object();
  void key(std::string_view k);
  void end_object();
  void begin_array();
  void end_array();

  // Hands what is left to the sink; whether every call of the sink succeeded.
  bool finish();
  // The whole text (without a sink).
  std::string take() { return std::move(out_); }
  // Makes room for a text of about this many bytes (or pieces of it, with a sink).
  void reserve(std::size_t n) { out_.reserve(n); }

 private:
  struct Level {
    std::size_t count = 0;
    bool object = false;
  };
  // Before a value: the separator and indent of an array element (a member's were
  // written by key()).
  void item() {
    if (levels_.empty() || levels_.back().object) return;
    element_prefix();
  }
  void element_prefix();
  void newline(std::size_t level);
  void close(char c);
  void number(const Value& v);
  void value_at(const Value& v, std::size_t level);
  void members(const Value::Member* const* m, std::size_t n, std::size_t level);
  void object_at(const Value::Object& obj, std::size_t level);
  void maybe_flush() {
    if (sink_ && out_.size() >= kChunk) flush();
  }
  void flush();
  static constexpr std::size_t kChunk = 1 << 16;

  WriteOptions o_;
  std::string out_;
  const std::function<bool(std::string_view)>* sink_ = nullptr;
  bool sink_ok_ = true;
  std::vector<Level> levels_;
};
// Shortest round-trip texts in the writer's layout (120.0, 0.1, 1e20, 1e-7).
std::string format_f64(double d);
std::string format_f32(float f);
}  // namespace tamsel::json
