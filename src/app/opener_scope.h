// What the page may hand to the system's opener: URLs of four schemes, and files that an
// export wrote into a project's exports folder.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/app_error.h"

namespace tamsel::app {

// The URL as given when its scheme is mailto, tel, http or https.
AppResult<std::string> check_open_url(std::string_view url);

// The canonical path when it names a regular file with an export extension (md, txt, pdf,
// docx, epub) directly inside `<P>/.tamsel/exports`, where `<P>` holds project.json. A
// path with a ".." component is refused before anything is resolved.
AppResult<std::filesystem::path> check_export_path(std::string_view path);

}  // namespace tamsel::app
