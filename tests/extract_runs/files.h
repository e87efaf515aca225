// Writing and reading the small files of the extraction tests' project folders.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace tamsel::test {

inline void put(const std::filesystem::path& p, const std::string& bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}
inline std::string get(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

}  // namespace tamsel::test
