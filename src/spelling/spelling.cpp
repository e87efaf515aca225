/*
 * Finds misspelled words with Enchant and prepares the folder that holds the personal word lists.
 * A Speller opens its dictionaries once, in its constructor; later calls only use them, under the
 * mutex in its state. The page's commands go through one shared Speller, which has to be set
 * first: until then a check finds nothing and an accepted word is dropped.
 */
#include "spelling/spelling.h"

#include <enchant.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <utility>

#include "core/unicode.h"

namespace tamsel::spelling {

namespace stdfs = std::filesystem;

AppResult<stdfs::path> personal_word_folder(const sys::XdgEnvironment& env) {
  auto data = sys::app_data_dir(env);
  if (!data) return fail(data.error());
  return *data / "spelling";
}

AppResult<stdfs::path> prepare_personal_word_folder(const sys::XdgEnvironment& env) {
  auto folder = personal_word_folder(env);
  if (!folder) return fail(folder.error());
  stdfs::path at;
  // An absolute path yields its root first, then one name at a time, so "/a/b" is tried as "/",
  // "/a", "/a/b" and each parent exists before its child is made.
  for (const stdfs::path& part : *folder) {
    at /= part;
    struct stat st {};
    if (::stat(at.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return fail(AppError::io(at.string() + " is not a folder"));
      continue;
    }
    if (errno != ENOENT) return fail(AppError::io_errno(errno));
    // Made by another program in between: what counts is that it is a folder now.
    if (::mkdir(at.c_str(), 0700) != 0 && errno != EEXIST) return fail(AppError::io_errno(errno));
    // EEXIST also comes back for a plain file, so only a second stat tells that a folder is there.
    if (::stat(at.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
      return fail(AppError::io(at.string() + " is not a folder"));
  }
  return *folder;
}

struct Speller::State {
  mutable std::mutex mutex;
  EnchantBroker* broker = nullptr;
  std::vector<std::pair<std::string, EnchantDict*>> dicts;
};

Speller::Speller(const std::vector<std::string>& languages) : state_(std::make_unique<State>()) {
  state_->broker = enchant_broker_init();
  // Without a broker the list of dictionaries stays empty, and no word is reported.
  if (!state_->broker) return;
  for (const std::string& language : languages) {
    if (language.empty() || !unicode::is_valid_utf8(language)) continue;
    bool taken = std::any_of(state_->dicts.begin(), state_->dicts.end(),
                             [&](const auto& d) { return d.first == language; });
    if (taken || enchant_broker_dict_exists(state_->broker, language.c_str()) == 0) continue;
    if (EnchantDict* dict = enchant_broker_request_dict(state_->broker, language.c_str()))
      state_->dicts.emplace_back(language, dict);
  }
}

Speller::~Speller() {
  if (!state_->broker) return;
  // The dictionaries belong to the broker, so they are given back before it is freed.
  for (auto& [language, dict] : state_->dicts) enchant_broker_free_dict(state_->broker, dict);
  enchant_broker_free(state_->broker);
}

std::vector<std::string> Speller::languages() const {
  std::vector<std::string> out;
  // Needs no lock: the list doesn't change after construction.
  for (const auto& d : state_->dicts) out.push_back(d.first);
  return out;
}

namespace {

// One word of letters as the page sends them: nothing that Enchant would take as several
// words or that is not text at all.
bool checkable(const std::string& word) {
  if (word.empty() || word.size() > Speller::kMaxWordBytes || !unicode::is_valid_utf8(word)) return false;
  return std::none_of(word.begin(), word.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    // The cast matters where char is signed: the first byte of "é", 0xC3, would be negative there
    // and fall below 0x20.
    return u < 0x20 || u == ' ' || u == 0x7f;
  });
}

}  // namespace

std::vector<std::string> Speller::misspelled(const std::vector<std::string>& words) const {
  std::vector<std::string> out;
  std::lock_guard lock(state_->mutex);
  if (state_->dicts.empty()) return out;
  for (const std::string& word : words) {
    if (!checkable(word)) continue;
    // 0: a dictionary takes the word; below 0: it could not tell, which is no misspelling.
    bool wrong = std::all_of(state_->dicts.begin(), state_->dicts.end(), [&](const auto& d) {
      // With two dictionaries, results 1 and 1 report the word; 1 and 0, or 1 and -1, do not.
      return enchant_dict_check(d.second, word.data(), static_cast<ssize_t>(word.size())) > 0;
    });
    if (wrong) out.push_back(word);
  }
  return out;
}

void Speller::accept_for_session(const std::string& word) {
  if (!checkable(word)) return;
  std::lock_guard lock(state_->mutex);
  for (auto& d : state_->dicts)
    enchant_dict_add_to_session(d.second, word.data(), static_cast<ssize_t>(word.size()));
}

namespace {
std::mutex program_mutex;
std::shared_ptr<Speller> program;
}  // namespace

void set_program_speller(std::shared_ptr<Speller> speller) {
  std::lock_guard lock(program_mutex);
  program = std::move(speller);
}

std::shared_ptr<Speller> program_speller() {
  std::lock_guard lock(program_mutex);
  // The caller's copy keeps the Speller alive even if another is set during a check.
  return program;
}

AppResult<std::vector<std::string>> check_words(const std::vector<std::string>& words) {
  // Tested before the speller is looked up, so 20001 words are refused even when none is set.
  if (words.size() > kMaxWordsPerCheck)
    return fail(AppError::invalid_argument("at most " + std::to_string(kMaxWordsPerCheck) + " words at once"));
  auto speller = program_speller();
  if (!speller) return std::vector<std::string>{};
  return speller->misspelled(words);
}

AppResult<void> accept_word(const std::string& word) {
  if (auto speller = program_speller()) speller->accept_for_session(word);
  return {};
}

}  // namespace tamsel::spelling
