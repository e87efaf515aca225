// Child processes that live as long as this process at most: started with fork and execve
// from one long-lived spawner thread, their output on pipes, killed by the kernel when this
// process ends.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/app_error.h"
#include "core/unique_fd.h"

namespace tamsel::sys {

struct SpawnRequest {
  std::filesystem::path program;
  // The arguments after the program name.
  std::vector<std::string> args;
  // The whole environment of the child, each entry "NAME=value".
  std::vector<std::string> env;
};

struct SpawnedChild {
  pid_t pid = -1;
  // Read ends of the child's standard output and standard error (close-on-exec here).
  UniqueFd stdout_fd;
  UniqueFd stderr_fd;
};

// Starts the program with standard input on /dev/null, standard output and standard error
// on pipes and no other descriptor inherited. The child asks the kernel for SIGKILL when
// its parent goes away (PR_SET_PDEATHSIG). The kernel ties that request to the thread that
// forked, so every fork happens on one spawner thread that never ends, whatever thread
// asks. A failure to create the pipes, to fork or to execute the program (its errno comes
// back through a close-on-exec pipe) is Io.
AppResult<SpawnedChild> spawn_piped_child(const SpawnRequest& request);

// The environment of this process, as "NAME=value" entries.
std::vector<std::string> current_environment();

}  // namespace tamsel::sys
