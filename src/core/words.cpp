/*
 * Counts words in UTF-8 text that mixes scripts with and without spaces. count_words decodes one
 * character at a time and lets classify choose the rule: letters and digits count once per token,
 * ideographs count one each, and runs of Thai, Lao, Khmer or Myanmar go whole to ICU's word break
 * iterator. That iterator is kept per thread and is given each run in turn, then detached from it.
 */
#include "core/words.h"

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <array>

namespace tamsel::words {

namespace {

constexpr std::array<CharClass, 128> kAscii = [] {
  // Entries not set below keep the enum's zero value.
  std::array<CharClass, 128> t{};
  for (int c = 0x09; c <= 0x0D; ++c) t[c] = CharClass::Space;
  t[' '] = CharClass::Space;
  for (int c = '0'; c <= '9'; ++c) t[c] = CharClass::Word;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = CharClass::Word;
  for (int c = 'a'; c <= 'z'; ++c) t[c] = CharClass::Word;
  return t;
}();

bool is_letter_or_number(UChar32 cp) {
  // Alphabetic does not cover decimal digits or signs such as "½", so the number categories are
  // tested separately.
  if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
  switch (u_charType(cp)) {
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
      return true;
    default:
      return false;
  }
}

// One word break iterator per thread, opened on first use and kept for the thread's life.
class Breaker {
 public:
  Breaker() {
    UErrorCode status = U_ZERO_ERROR;
    bi_ = ubrk_open(UBRK_WORD, "en", nullptr, 0, &status);
    // A null iterator makes count_dictionary_words return 0 for every run on this thread.
    if (U_FAILURE(status)) bi_ = nullptr;
  }
  ~Breaker() {
    if (bi_) ubrk_close(bi_);
  }
  Breaker(const Breaker&) = delete;
  Breaker& operator=(const Breaker&) = delete;
  UBreakIterator* get() const { return bi_; }

 private:
  UBreakIterator* bi_ = nullptr;
};

}  // namespace

CharClass classify(int32_t cp) {
  // U8_NEXT reports ill-formed bytes as a negative value, which must be caught before it could
  // index the table.
  if (cp < 0) return CharClass::Other;
  if (cp < 128) return kAscii[static_cast<std::size_t>(cp)];
  if (u_hasBinaryProperty(cp, UCHAR_WHITE_SPACE)) return CharClass::Space;
  UErrorCode status = U_ZERO_ERROR;
  const UScriptCode script = uscript_getScript(cp, &status);
  // This comes before the letter test so that tone marks, which are not letters, stay in their run
  // instead of splitting it.
  if (script == USCRIPT_THAI || script == USCRIPT_LAO || script == USCRIPT_KHMER ||
      script == USCRIPT_MYANMAR)
    return CharClass::Dictionary;
  // Punctuation has to leave here, because marks such as "、" also list Han and kana among their
  // script extensions and would count as ideographs below.
  if (!is_letter_or_number(cp)) return CharClass::Other;
  // Script extensions: the prolonged sound mark and the iteration marks belong to kana
  // and Han although their script is Common.
  for (UScriptCode s : {USCRIPT_HAN, USCRIPT_HIRAGANA, USCRIPT_KATAKANA, USCRIPT_BOPOMOFO, USCRIPT_YI})
    if (uscript_hasScript(cp, s)) return CharClass::Ideograph;
  return CharClass::Word;
}

uint64_t count_dictionary_words(std::string_view run) {
  static thread_local Breaker breaker;
  UBreakIterator* bi = breaker.get();
  if (!bi || run.empty()) return 0;
  UErrorCode status = U_ZERO_ERROR;
  UText text = UTEXT_INITIALIZER;
  utext_openUTF8(&text, run.data(), static_cast<int64_t>(run.size()), &status);
  if (U_FAILURE(status)) return 0;
  ubrk_setUText(bi, &text, &status);
  uint64_t words = 0;
  // A failure skips the counting but not the cleanup below, since the text is already open.
  if (U_SUCCESS(status)) {
    ubrk_first(bi);
    while (ubrk_next(bi) != UBRK_DONE) {
      // Pieces of letters, numbers, kana or ideographs are words; the rest is none.
      const int32_t tag = ubrk_getRuleStatus(bi);
      if (tag >= UBRK_WORD_NONE_LIMIT && tag < UBRK_WORD_IDEO_LIMIT) ++words;
    }
  }
  // The iterator must not keep pointing into the caller's text.
  UErrorCode reset = U_ZERO_ERROR;
  ubrk_setText(bi, nullptr, 0, &reset);
  utext_close(&text);
  return words;
}

uint64_t count_words(std::string_view text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto n = static_cast<int64_t>(text.size());
  uint64_t words = 0;
  bool counted = false;  // the piece of the current token since its last ideograph holds a word
  int64_t i = 0;
  while (i < n) {
    const int64_t at = i;
    UChar32 cp;
    if (s[i] < 0x80) {
      cp = s[i++];
    } else {
      U8_NEXT(s, i, n, cp);
    }
    switch (classify(cp)) {
      case CharClass::Other:
        // The flag is left alone, so punctuation neither counts nor ends a word: "don’t" is one
        // word.
        break;
      case CharClass::Space:
        counted = false;
        break;
      case CharClass::Word:
        if (!counted) ++words;
        counted = true;
        break;
      case CharClass::Ideograph:
        ++words;
        // Letters right after an ideograph start a new word: "A漢字B" gives 1 + 2 + 1 = 4.
        counted = false;
        break;
      case CharClass::Dictionary: {
        int64_t end = i;
        while (end < n) {
          // Reading ahead through a copy leaves end before the first character of another class,
          // which the outer loop then decodes again and classifies by itself.
          int64_t next = end;
          UChar32 c;
          U8_NEXT(s, next, n, c);
          if (classify(c) != CharClass::Dictionary) break;
          end = next;
        }
        words += count_dictionary_words(text.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(end - at)));
        i = end;
        // Letters that directly follow the run count as a new word.
        counted = false;
        break;
      }
    }
  }
  return words;
}

}  // namespace tamsel::words
