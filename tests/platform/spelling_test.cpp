// The spell checker's languages follow the locale, and a locale without a language checks English.
#include "platform/spelling.h"

#include <gtest/gtest.h>

using tamsel::platform::spell_checking_languages;
using Names = std::vector<std::string>;

TEST(SpellCheckingLanguages, FollowTheLocaleNamesWithoutEncodingsOrModifiers) {
  struct Case {
    Names given;
    Names expected;
  };
  const Case cases[] = {
      {{"de_DE.UTF-8", "de_DE", "de.UTF-8", "de", "C"}, {"de_DE", "de"}},
      {{"sr_RS.UTF-8@latin", "sr_RS@latin", "sr_RS", "sr", "C"}, {"sr_RS", "sr"}},
      {{"en_GB", "en", "en_GB", "C"}, {"en_GB", "en"}},
      {{"C.UTF-8", "C"}, {"en_US"}},
      {{"POSIX"}, {"en_US"}},
      {{}, {"en_US"}},
  };
  for (const Case& c : cases) EXPECT_EQ(spell_checking_languages(c.given), c.expected);
}
