// The two files of the program: `tamsel`, the launcher the user runs, and the program itself
// at libexec/tamsel beside it. The launcher sets the page engine's allocator switch, which the
// engine reads while the program's libraries are loaded, and runs the program in its place;
// it links against the C library alone, so that setting the switch costs the start no second
// load of the program and its libraries.
#pragma once

#include <filesystem>

namespace tamsel::sys {

// The program's file, relative to the folder of the launcher's (symbolic links resolved).
inline constexpr const char* kProgramBesideLauncher = "libexec/tamsel";

// The engine's switch to the system allocator, and the mark that the program started with
// it set for this reason (and takes both out of its environment again), not by the user.
inline constexpr const char* kAllocatorSwitch = "Malloc";
inline constexpr const char* kAllocatorMarker = "TAMSEL_RESTARTED_FOR_ALLOCATOR";

// The file the user runs for the program at `program`: its launcher when `program` lies at
// libexec/tamsel beside one, else `program` itself. A restart runs that file again, and an
// update replaces the folder it lies in.
std::filesystem::path launcher_of(const std::filesystem::path& program);

}  // namespace tamsel::sys
