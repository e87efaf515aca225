/*
 * Maps a program's path to the file to start, by path names and one disk check.
 */
#include "sys/launcher.h"

#include <system_error>

namespace tamsel::sys {

namespace stdfs = std::filesystem;

stdfs::path launcher_of(const stdfs::path& program) {
  const stdfs::path beside(kProgramBesideLauncher);
  stdfs::path folder = program.parent_path();
  if (program.filename() != beside.filename() || folder.filename() != beside.parent_path()) return program;
  // /opt/t/libexec/tamsel gives /opt/t/tamsel; if that is missing or unreadable, `program` stands.
  stdfs::path launcher = folder.parent_path() / program.filename();
  std::error_code ec;
  return stdfs::is_regular_file(launcher, ec) ? launcher : program;
}

}  // namespace tamsel::sys
