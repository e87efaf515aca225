// The error of the JSON reader and writer: a message and, where the reader knows it,
// the position (1-based line, byte column of the last consumed byte) where it stopped.
#pragma once

#include <cstddef>
#include <string>

namespace tamsel::json {

struct Error {
  std::string message;
  std::size_t line = 0;  // 0: no position
  std::size_t column = 0;

  bool has_position() const { return line != 0; }
  // "message at line L column C", or the message alone without a position.
  std::string to_string() const;
  bool operator==(const Error&) const = default;
};

}  // namespace tamsel::json
