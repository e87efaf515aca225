// The author's word-list folder (where it is, made private when missing) and the checker
// the editor's underlines come from, with the English dictionary and a real word list.
#include "spelling/spelling.h"

#include <enchant.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <utime.h>

#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace tamsel::spelling {
namespace {

namespace stdfs = std::filesystem;
using Words = std::vector<std::string>;

// The lambda keeps its own copy of the map, so the environment may outlive the argument. A name
// that is not in the map gives nullopt, not an empty value.
sys::XdgEnvironment env_of(std::map<std::string, std::string> vars) {
  sys::XdgEnvironment env;
  env.variable = [vars](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
  return env;
}

// The mask 07777 keeps the setuid, setgid and sticky bits, so a match with 0700 also shows that
// none of them is set. A failed stat gives 0.
unsigned mode_of(const stdfs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

TEST(PersonalWordFolder, IsTheSpellingFolderOfTheDataFolder) {
  struct Case {
    std::map<std::string, std::string> vars;
    std::string expected;  // empty: no folder
  };
  // An absolute XDG_DATA_HOME wins. A relative one counts as unset, so the folder falls back to
  // .local/share under HOME, and without HOME there is no folder at all.
  const Case cases[] = {
      {{{"XDG_DATA_HOME", "/x/data"}, {"HOME", "/home/u"}}, "/x/data/com.tamsel.tamsel/spelling"},
      {{{"HOME", "/home/u"}}, "/home/u/.local/share/com.tamsel.tamsel/spelling"},
      {{{"XDG_DATA_HOME", "relative"}, {"HOME", "/home/u"}}, "/home/u/.local/share/com.tamsel.tamsel/spelling"},
      {{{"XDG_DATA_HOME", "relative"}}, ""},
      {{}, ""},
  };
  for (const Case& c : cases) {
    auto folder = personal_word_folder(env_of(c.vars));
    if (c.expected.empty()) {
      EXPECT_FALSE(folder) << c.vars.size();
    } else {
      ASSERT_TRUE(folder) << c.expected;
      EXPECT_EQ(folder->string(), c.expected);
    }
  }
}

TEST(PersonalWordFolder, MissingFoldersAreMadeForTheOwnerOnlyAndAnExistingOneIsKept) {
  testing::TempDir dir;
  // Not even "home" exists yet, so each level below the temporary folder has to be made by the
  // call.
  const stdfs::path data = dir.path() / "home/.local/share";
  auto made = prepare_personal_word_folder(env_of({{"HOME", (dir.path() / "home").string()}}));
  ASSERT_TRUE(made) << made.error().display();
  EXPECT_EQ(*made, data / "com.tamsel.tamsel/spelling");
  for (const stdfs::path& p : {dir.path() / "home", dir.path() / "home/.local", data, data / "com.tamsel.tamsel", *made})
    EXPECT_EQ(mode_of(p), 0700u) << p;

  // Made again: the folder the user opened up and the list in it stay as they are.
  ASSERT_EQ(::chmod(made->c_str(), 0755), 0);
  std::ofstream(*made / "en_US.dic") << "Zorblax\n";
  auto again = prepare_personal_word_folder(env_of({{"HOME", (dir.path() / "home").string()}}));
  ASSERT_TRUE(again);
  EXPECT_EQ(mode_of(*again), 0755u);
  std::ifstream in(*again / "en_US.dic");
  std::string word;
  in >> word;
  EXPECT_EQ(word, "Zorblax");
}

TEST(PersonalWordFolder, AFileOnTheWayIsRefusedAndNothingIsMadeBelowIt) {
  testing::TempDir dir;
  // A regular file stands where the data folder should be, so nothing can be created beneath it.
  std::ofstream(dir.path() / "data") << "not a folder";
  auto made = prepare_personal_word_folder(env_of({{"XDG_DATA_HOME", (dir.path() / "data").string()}}));
  ASSERT_FALSE(made);
  EXPECT_NE(made.error().display().find("is not a folder"), std::string::npos) << made.error().display();
  EXPECT_FALSE(stdfs::exists(dir.path() / "data/com.tamsel.tamsel"));
}

// A checker with the English dictionary and the word lists of a fresh folder, as the shell
// sets them up.
class SpellerTest : public ::testing::Test {
 protected:
  // Enchant looks for personal word lists in this folder, so the tests neither read nor change the
  // user's own lists. It has to be set before a Speller is built.
  void SetUp() override { ::setenv("ENCHANT_CONFIG_DIR", folder.path().c_str(), 1); }
  void TearDown() override { ::unsetenv("ENCHANT_CONFIG_DIR"); }
  testing::TempDir folder;
};

TEST_F(SpellerTest, ReportsTheMisspelledWordsOnlyAndLeavesOutWhatIsNoWord) {
  // The unknown language is dropped and the repeated one is kept once, which leaves a single
  // en_US.
  Speller speller({"en_US", "xx_NOWHERE", "en_US"});
  ASSERT_EQ(speller.languages(), Words{"en_US"}) << "the English dictionary (hunspell-en-us) is not installed";
  // Both apostrophe forms of "don't" are correct. The empty entry, those with a space or tab, the
  // invalid UTF-8 and the one a byte over the limit are left out of the reply, not reported as
  // misspelled. The reply keeps the order of the input.
  const Words words = {"world", "wrold", "Zorblax", "don\u2019t", "don't", "Thsi", "",
                       "two wrods", "tab\twrod", std::string("\xff\xfe"), std::string(Speller::kMaxWordBytes + 1, 'q')};
  EXPECT_EQ(speller.misspelled(words), (Words{"wrold", "Zorblax", "Thsi"}));
}

TEST_F(SpellerTest, WithoutADictionaryNothingIsMisspelled) {
  Speller speller({"xx_NOWHERE"});
  EXPECT_TRUE(speller.languages().empty());
  // With no dictionary to ask, words go unreported; otherwise the editor would underline
  // everything.
  EXPECT_TRUE(speller.misspelled({"wrold", "Zorblax"}).empty());
}

TEST_F(SpellerTest, AWordLearnedByTheWebViewCountsAtOnceAndAfterARestartAnIgnoredOneForTheRunOnly) {
  // The list as the web view left it an earlier day.
  const stdfs::path list = folder.path() / "en_US.dic";
  std::ofstream(list) << "Mirabel\n";
  // Setting the time back makes sure the later addition changes the list's modification time, even
  // if the test runs within one clock tick.
  struct utimbuf earlier {1'600'000'000, 1'600'000'000};
  ASSERT_EQ(::utime(list.c_str(), &earlier), 0);

  Speller speller({"en_US"});
  EXPECT_EQ(speller.misspelled({"Mirabel", "Zorblax", "Quillonx"}), (Words{"Zorblax", "Quillonx"}));

  // The web view's Learn Spelling: its own Enchant dictionary adds the word to the list.
  EnchantBroker* broker = enchant_broker_init();
  // This dictionary belongs to a separate broker, so the word can reach the checker only through
  // the list file.
  EnchantDict* web_view = enchant_broker_request_dict(broker, "en_US");
  ASSERT_NE(web_view, nullptr);
  // A length of -1 tells Enchant to measure the null-terminated word itself.
  enchant_dict_add(web_view, "Zorblax", -1);
  enchant_broker_free_dict(broker, web_view);
  enchant_broker_free(broker);
  EXPECT_EQ(speller.misspelled({"Mirabel", "Zorblax", "Quillonx"}), Words{"Quillonx"});

  // Ignore Spelling: right for this checker, for this run.
  speller.accept_for_session("Quillonx");
  EXPECT_TRUE(speller.misspelled({"Mirabel", "Zorblax", "Quillonx"}).empty());

  // A new checker knows Zorblax from the file but reports Quillonx again, so accepting a word did
  // not write it to the list.
  Speller restarted({"en_US"});
  EXPECT_EQ(restarted.misspelled({"Mirabel", "Zorblax", "Quillonx"}), Words{"Quillonx"});
}

TEST_F(SpellerTest, TheCommandsUseTheProgramsCheckerAndRefuseTooManyWords) {
  // The checker is shared by the whole program, so it is cleared first. Without one, a check
  // succeeds with an empty reply.
  set_program_speller(nullptr);
  auto none = check_words({"wrold"});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  set_program_speller(std::make_shared<Speller>(Words{"en_US"}));
  auto found = check_words({"world", "wrold"});
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, Words{"wrold"});
  ASSERT_TRUE(accept_word("wrold"));
  EXPECT_TRUE(check_words({"wrold"})->empty());

  // The limit is inclusive: exactly kMaxWordsPerCheck words pass and one more is refused.
  EXPECT_TRUE(check_words(Words(kMaxWordsPerCheck, "world")));
  auto refused = check_words(Words(kMaxWordsPerCheck + 1, "world"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), AppError::Kind::InvalidArgument);
  // Keeps the shared checker from staying set after this test's word-list folder is removed.
  set_program_speller(nullptr);
}

}  // namespace
}  // namespace tamsel::spelling
