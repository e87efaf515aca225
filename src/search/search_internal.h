// Helpers shared by the search and replace sources of this module.
#pragma once

#include <filesystem>

#include "core/app_error.h"
#include "core/regex.h"

namespace tamsel::search::detail {

// The engine's failure (a syntax error or a limit hit while matching) as the
// invalid-pattern error.
AppError pattern_error(const regex::Error& e);

}  // namespace tamsel::search::detail
