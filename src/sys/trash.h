// The desktop's trash (the freedesktop trash).
#pragma once

#include <filesystem>
#include <string_view>

#include "core/app_error.h"
#include "core/folder.h"

namespace tamsel::sys {

// Moves the file or folder at `path` into the trash of its volume (through GIO). A
// refusal, including a volume that has no trash, is a Trash error with GIO's text, and
// nothing is deleted.
AppResult<void> move_to_trash(const std::filesystem::path& path);

// Moves the entry `name` of the open folder `dir` into the trash. On the volume of the
// user's own trash the move is one renameat from the folder's descriptor into the trash's
// files folder, with its info file written first (the freedesktop trash layout), so that
// nothing swapped in on the way can send another file there. On another volume the entry
// is handed to GIO by path only after checking that the path still leads to that same
// entry. Refusals are Trash errors, and nothing is deleted.
AppResult<void> move_entry_to_trash(const fs::Folder& dir, std::string_view name);

}  // namespace tamsel::sys
