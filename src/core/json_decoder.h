// Decoders: the sources a Codec reads from, over JSON text (with positions in errors) or
// over an already parsed Value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_lexer.h"
#include "core/json_value.h"

namespace tamsel::json {

// The source a Codec reads from.
class Decoder {
 public:
  enum class Shape { Map, Seq };
  virtual ~Decoder() = default;

  virtual bool has_positions() const = 0;
  // True, with the null consumed, when the next value is null; false (nothing consumed)
  // otherwise.
  virtual Result<bool> take_null() = 0;
  virtual Result<std::string> read_string(std::string_view expected) = 0;
  virtual Result<bool> read_bool(std::string_view expected) = 0;
  // A number, unchecked; on another value fails with invalid type. Not yet positioned:
  // use the checked readers below.
  virtual Result<Number> read_number(std::string_view expected) = 0;
  // Enters the next value as a container of an accepted shape; otherwise fails with
  // invalid type naming `expected`.
  virtual Result<Shape> enter(std::string_view expected, bool map_ok, bool seq_ok) = 0;
  // Inside a map: the next key, or nothing at the end. The value must then be read,
  // skipped or captured.
  virtual Result<std::optional<std::string>> next_key() = 0;
  // Inside a sequence: whether another element follows.
  virtual Result<bool> next_element() = 0;
  // Leaves the container entered last. `inner` is the outcome of reading its contents;
  // the end of the container is checked and the error, if any, gets its position.
  virtual Result<void> leave(Result<void> inner) = 0;
  virtual Result<void> skip() = 0;
  // The next value whole, order and repeated keys kept.
  virtual Result<Value> capture() = 0;
  // Gives an error without a position the position where reading stands.
  virtual Error fix(Error e) = 0;
  // Consumes the next value and describes it as an invalid type for `expected`.
  virtual Error invalid_type_here(std::string_view expected) = 0;

  // Looking ahead (text decoders only; the others give nothing). A mark is where reading
  // stands; rewind() returns there, as if nothing after it had been read.
  struct Mark {
    std::size_t pos = 0;
    int depth_left = 0;
    bool pending_colon = false;
    std::size_t frames = 0;
    bool top_first = false;
  };
  virtual std::optional<Mark> mark() const { return std::nullopt; }
  virtual void rewind(const Mark&) {}
  // The number of elements of the sequence entered last, when the decoder knows it
  // before reading them (value decoders only).
  virtual std::optional<std::size_t> sequence_size() const { return std::nullopt; }

  // Checked numbers, with the reader's range texts ("invalid value: integer `-1`,
  // expected u32"; "invalid type: floating point `1.5`, expected u32").
  Result<uint64_t> read_uint(std::string_view expected, uint64_t max);
  Result<int64_t> read_int(std::string_view expected, int64_t min, int64_t max);
  Result<double> read_double(std::string_view expected);  // any number
};

// Reads JSON text. Positions are 1-based lines and byte columns, as the messages show.
class TextDecoder final : public Decoder {
 public:
  explicit TextDecoder(std::string_view text, TextOptions o = {});
  bool has_positions() const override { return true; }
  Result<bool> take_null() override;
  Result<std::string> read_string(std::string_view expected) override;
  Result<bool> read_bool(std::string_view expected) override;
  Result<Number> read_number(std::string_view expected) override;
  Result<Shape> enter(std::string_view expected, bool map_ok, bool seq_ok) override;
  Result<std::optional<std::string>> next_key() override;
  Result<bool> next_element() override;
  Result<void> leave(Result<void> inner) override;
  Result<void> skip() override;
  Result<Value> capture() override;
  Error fix(Error e) override;
  Error invalid_type_here(std::string_view expected) override;
  // After the top-level value: only white space may follow ("trailing characters").
  Result<void> finish();
  std::optional<Mark> mark() const override;
  void rewind(const Mark& m) override;

 private:
  struct Frame {
    Shape shape;
    bool first = true;
  };
  Result<void> colon();
  // Before an item of the container entered last, which ends with `close`: passes the
  // comma after an earlier item and gives the byte the item starts with (-1 at the end
  // of the text), or nothing at the end of the container.
  Result<std::optional<int>> next_item(char close);
  Result<Value> capture_value();
  Lexer lex_;
  int depth_left_ = 128;
  bool pending_colon_ = false;
  std::vector<Frame> frames_;
};

// Reads an already parsed Value (command arguments, buffered entries). No positions.
// Given the value to own, it moves strings, keys and captured values out of it instead
// of copying them; what it reads and the errors are the same.
class ValueDecoder final : public Decoder {
 public:
  explicit ValueDecoder(const Value& v) : next_(&v) {}
  explicit ValueDecoder(Value&& v) : owned_(std::move(v)), next_(&owned_), consume_(true) {}
  ValueDecoder(const ValueDecoder&) = delete;
  ValueDecoder& operator=(const ValueDecoder&) = delete;
  bool has_positions() const override { return false; }
  Result<bool> take_null() override;
  Result<std::string> read_string(std::string_view expected) override;
  Result<bool> read_bool(std::string_view expected) override;
  Result<Number> read_number(std::string_view expected) override;
  Result<Shape> enter(std::string_view expected, bool map_ok, bool seq_ok) override;
  Result<std::optional<std::string>> next_key() override;
  Result<bool> next_element() override;
  Result<void> leave(Result<void> inner) override;
  Result<void> skip() override;
  Result<Value> capture() override;
  Error fix(Error e) override { return e; }
  Error invalid_type_here(std::string_view expected) override;
  std::optional<std::size_t> sequence_size() const override {
    if (frames_.empty() || !frames_.back().container->is_array()) return std::nullopt;
    return frames_.back().container->as_array().size();
  }

 private:
  struct Frame {
    const Value* container;
    std::size_t index = 0;
  };
  Result<const Value*> take();
  // The owned value the decoder may move from (only when it owns what it reads).
  Value& movable(const Value* v) { return const_cast<Value&>(*v); }
  Value owned_;
  const Value* next_;  // the value the next read consumes, or null inside a container
  bool consume_ = false;
  std::vector<Frame> frames_;
};
}  // namespace tamsel::json
