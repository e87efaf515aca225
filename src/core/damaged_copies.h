// The damaged files the program kept aside while it read its stores (settings, statistics),
// gathered until the command that met them answers: the page is told where each copy is.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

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

}  // namespace tamsel::fs
