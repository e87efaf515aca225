// The desktop trash of this test program lives in a private folder: HOME and
// XDG_DATA_HOME are set before anything in the process asks GLib for them (GLib reads
// them once).
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace {

struct PrivateHome {
  std::filesystem::path dir;
  PrivateHome() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tamsel-home-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    dir = tmpl;
    std::filesystem::create_directories(dir / "data");
    ::setenv("HOME", dir.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  }
  ~PrivateHome() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

PrivateHome home;

}  // namespace
