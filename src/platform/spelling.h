#pragma once

#include <string>
#include <vector>

typedef struct _WebKitWebContext WebKitWebContext;

namespace tamsel::platform {

// The languages the web view checks spelling in, from the locale's language names (as GLib
// lists them: "de_DE.UTF-8", "de_DE", "de", "C"): the plain language and country codes, in
// order and each once. A locale that names no language ("C", "POSIX") checks English.
std::vector<std::string> spell_checking_languages(const std::vector<std::string>& locale_names);

// Spell checking in the locale's languages, by the web view (the menu's guesses, Ignore and
// Learn) and by the program's own checker (the editor's underlines), both with the author's
// word list in the application's data folder: Enchant, which both are, is told of the
// folder (ENCHANT_CONFIG_DIR) while they open their dictionaries, unless the user has
// named one of their own. The variable is taken out again afterwards, so that nothing
// the program starts later sees it. Called once, before the window opens.
void start_spell_checking(WebKitWebContext* context);

}  // namespace tamsel::platform
