// The damaged files the program kept aside while it read or replaced its stores (settings,
// statistics, chat threads), gathered until the command that met them answers: the page
// is told where each copy is.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.h"

namespace tamsel::fs {

struct DamagedCopy {
  std::filesystem::path file;  // the file that did not read
  std::filesystem::path copy;  // where its bytes are kept
};

// Adds one to those not yet told. Safe from any thread.
void note_damaged_copy(std::filesystem::path file, std::filesystem::path copy);

// The copies noted since the last call, oldest first.
std::vector<DamagedCopy> take_damaged_copies();

// The first free name "{stem}.{N}.bak" (N from 1) beside `file`, where `taken` says
// whether a name is in use.
template <class Taken>
std::string numbered_copy_name(const std::filesystem::path& file, Taken taken) {
  const std::string stem = file.stem().string();
  for (int n = 1;; ++n) {
    std::string name = stem + "." + std::to_string(n) + ".bak";
    if (n >= 100000 || !taken(name)) return name;
  }
}

class Folder;

// Moves `file` of `dir` to the first free numbered copy name beside it and notes the copy;
// the copy's name. The file stays where it is when the move fails.
AppResult<std::string> keep_damaged_copy(const Folder& dir, std::string_view file);

}  // namespace tamsel::fs
