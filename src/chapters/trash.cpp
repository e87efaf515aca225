// Deleted chapter files go to the desktop trash, where the author can get them back.
#include "chapters/chapters.h"
#include "sys/trash.h"

namespace tamsel::chapters {

AppResult<void> move_to_trash(const std::filesystem::path& path) { return sys::move_to_trash(path); }

}  // namespace tamsel::chapters
