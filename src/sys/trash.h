// The desktop's trash (the freedesktop trash, reached through GIO).
#pragma once

#include <filesystem>

#include "core/app_error.h"

namespace tamsel::sys {

// Moves the file or folder at `path` into the trash of its volume. A refusal, including a
// volume that has no trash, is a Trash error with GIO's text, and nothing is deleted.
AppResult<void> move_to_trash(const std::filesystem::path& path);

}  // namespace tamsel::sys
