// Deleted chapter files go to the desktop trash, where the author can get them back.
#include "chapters/chapters.h"
#include "sys/trash.h"

namespace tamsel::chapters {

AppResult<void> move_to_trash(const fs::Folder& folder, std::string_view name) {
  return sys::move_entry_to_trash(folder, name);
}

}  // namespace tamsel::chapters
