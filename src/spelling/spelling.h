// The spelling of the chapter text: the author's own word list and the checker that the
// editor's underlines come from. The web view's checker and this one are the same library
// (Enchant) with the same languages and the same personal word list, so a word the
// author teaches through the web view's menu counts as right here too.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/app_error.h"
#include "sys/xdg.h"

namespace tamsel::spelling {

// The folder of the author's word lists: "spelling" in the application's data folder
// ($XDG_DATA_HOME/com.tamsel.tamsel/spelling). Enchant keeps one list a language in it
// ("en_US.dic", with the words taken out in "en_US.exc").
AppResult<std::filesystem::path> personal_word_folder(
    const sys::XdgEnvironment& env = sys::XdgEnvironment::system());

// The word-list folder, made when missing: each missing folder on the way is made 0700
// (the XDG rules for the data folder), one that exists is left as it is. Fails when a
// part of the path is not a folder.
AppResult<std::filesystem::path> prepare_personal_word_folder(
    const sys::XdgEnvironment& env = sys::XdgEnvironment::system());

// The checker of words, with one dictionary for each of the languages that is installed
// (the others are left out, as the web view leaves them out). A word is right when any of
// them takes it. The personal lists of the folder Enchant was told of at construction
// (ENCHANT_CONFIG_DIR) count, as they are on disk at each check: a word added to them by
// the web view counts at once. Safe to use from any thread.
class Speller {
 public:
  explicit Speller(const std::vector<std::string>& languages);
  ~Speller();
  Speller(const Speller&) = delete;
  Speller& operator=(const Speller&) = delete;

  // The languages whose dictionaries were found, in the order given.
  std::vector<std::string> languages() const;
  // The words of `words` that are misspelled, in their order. Without a dictionary no word
  // is misspelled. Text that is not one word of letters (empty, not UTF-8, spaces,
  // longer than kMaxWordBytes) is never reported.
  std::vector<std::string> misspelled(const std::vector<std::string>& words) const;
  // The word counts as right until the program ends (the menu's Ignore Spelling; a learned
  // word too, which the web view writes into the personal list).
  void accept_for_session(const std::string& word);

  static constexpr std::size_t kMaxWordBytes = 100;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The program's checker: set once by the shell when it starts the web view, with the web
// view's languages; null before that (and in programs without a window).
void set_program_speller(std::shared_ptr<Speller> speller);
std::shared_ptr<Speller> program_speller();

// The page's commands. spelling_check: the misspelled ones of at most kMaxWordsPerCheck
// words by the program's checker (none without one); more words are refused.
// spelling_accept: the word counts as right for the rest of the run.
inline constexpr std::size_t kMaxWordsPerCheck = 20000;
AppResult<std::vector<std::string>> check_words(const std::vector<std::string>& words);
AppResult<void> accept_word(const std::string& word);

}  // namespace tamsel::spelling
