// Whole files written and read as bytes, for tests that set a folder up and look at it after.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>

namespace tamsel::testing {

// Writes `bytes` to `p`, making its folders first.
inline void put(const std::filesystem::path& p, std::string_view bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The bytes of `p`; empty when it cannot be read.
inline std::string get(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The permission bits of `p` (0 when it cannot be looked at).
inline unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

// Every entry below `dir` with its bytes (links by their target, folders as "(folder)"),
// links not followed: a picture of a tree to compare before and after.
inline std::map<std::string, std::string> tree_of(const std::filesystem::path& dir) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().lexically_relative(dir).string();
    if (it->is_symlink())
      out[name] = "-> " + std::filesystem::read_symlink(it->path()).string();
    else if (it->is_regular_file())
      out[name] = get(it->path());
    else
      out[name] = "(folder)";
  }
  return out;
}

}  // namespace tamsel::testing
