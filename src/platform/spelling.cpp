#include "platform/spelling.h"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "spelling/spelling.h"

namespace tamsel::platform {

std::vector<std::string> spell_checking_languages(const std::vector<std::string>& locale_names) {
  std::vector<std::string> out;
  for (const std::string& name : locale_names) {
    if (name.empty() || name == "C" || name == "POSIX") continue;
    // Names with an encoding or a modifier repeat one without it further down the list.
    if (name.find_first_of(".@") != std::string::npos) continue;
    if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(name);
  }
  if (out.empty()) out.push_back("en_US");
  return out;
}

void start_spell_checking(WebKitWebContext* context) {
  constexpr const char* kEnchantFolder = "ENCHANT_CONFIG_DIR";
  std::vector<std::string> names;
  for (const char* const* n = g_get_language_names(); n && *n; ++n) names.emplace_back(*n);
  std::vector<std::string> languages = spell_checking_languages(names);
  std::vector<const char*> codes;
  for (const std::string& l : languages) codes.push_back(l.c_str());
  codes.push_back(nullptr);

  bool told = false;
  if (!g_getenv(kEnchantFolder)) {
    if (auto folder = spelling::prepare_personal_word_folder()) {
      g_setenv(kEnchantFolder, folder->c_str(), TRUE);
      told = true;
    } else {
      std::fprintf(stderr, "[tamsel] no folder for the word list: %s\n", folder.error().display().c_str());
    }
  }
  // The editor asks for spell checking; the engine does it only when the context allows it.
  // Both open their dictionaries and word lists here, at once.
  webkit_web_context_set_spell_checking_enabled(context, TRUE);
  webkit_web_context_set_spell_checking_languages(context, codes.data());
  spelling::set_program_speller(std::make_shared<spelling::Speller>(languages));
  if (told) g_unsetenv(kEnchantFolder);
}

}  // namespace tamsel::platform
