// `tamsel` as the user runs it: sets the page engine's allocator switch unless the user has
// set it, then runs the program from libexec/tamsel beside this file in its place: the same
// process, named "tamsel" after the program's file, with the arguments as they were given.
// Only the C library is used here, so this file loads in a millisecond.
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sys/launcher.h"

int main(int, char** argv) {
  using namespace tamsel::sys;
  char program[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", program, sizeof program);
  // The folder of this file (the link is an absolute path), with its trailing slash, then
  // the program's place in it.
  size_t folder = n > 0 ? static_cast<size_t>(n) : 0;
  while (folder > 0 && program[folder - 1] != '/') --folder;
  size_t rest = std::strlen(kProgramBesideLauncher);
  if (folder == 0 || folder + rest + 1 > sizeof program) {
    std::fprintf(stderr, "[tamsel] cannot find the program: %s\n",
                 std::strerror(n < 0 ? errno : ENAMETOOLONG));
    return 127;
  }
  std::memcpy(program + folder, kProgramBesideLauncher, rest + 1);

  // A switch the user set is left as it stands. The engine looks only at whether the
  // variable is there, never at its value: "Malloc=0" selects the system allocator too.
  if (!std::getenv(kAllocatorSwitch)) {
    ::setenv(kAllocatorSwitch, "1", 1);
    ::setenv(kAllocatorMarker, "1", 1);
  }
  ::execv(program, argv);
  std::fprintf(stderr, "[tamsel] cannot run %s: %s\n", program, std::strerror(errno));
  return 127;
}
