#pragma once

#include <string>
#include <vector>

namespace tamsel::platform {

// The languages the web view checks spelling in, from the locale's language names (as GLib
// lists them: "de_DE.UTF-8", "de_DE", "de", "C"): the plain language and country codes, in
// order and each once. A locale that names no language ("C", "POSIX") checks English.
std::vector<std::string> spell_checking_languages(const std::vector<std::string>& locale_names);

}  // namespace tamsel::platform
