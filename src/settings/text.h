// Text checks shared by the settings and key code (input is UTF-8).
#pragma once

#include <cstddef>
#include <string_view>

namespace tamsel::settings {

// Removes Unicode white space (the White_Space property) from both ends.
std::string_view trim_white_space(std::string_view s);
// Empty or white space only.
bool is_blank(std::string_view s);
// Holds a control character (general category Cc).
bool has_control_char(std::string_view s);
// Length in UTF-16 code units.
std::size_t utf16_length(std::string_view s);

}  // namespace tamsel::settings
