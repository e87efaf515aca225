// Keeping a damaged file: a configuration file that does not decode is moved aside before
// the program writes a fresh one in its place, so that what it held can still be recovered.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>

#include "core/app_error.h"

namespace tamsel::fs {

enum class AsideCopies {
  // "<stem>.bak", replacing an older copy.
  Last,
  // "<stem>.1.bak", "<stem>.2.bak", ...: the first free number, so no copy is ever replaced.
  Every,
};

// Moves `file` to its copy's name and gives the copy `mode` when set (a file system
// without modes keeps the copy as it is). Returns the copy's path.
AppResult<std::filesystem::path> set_aside(const std::filesystem::path& file, AsideCopies copies,
                                           std::optional<mode_t> mode = std::nullopt);

}  // namespace tamsel::fs
