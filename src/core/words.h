// Words of a text the way word processors count them, in every script. Text written with
// spaces (Latin, Cyrillic, Greek, Arabic, Hebrew, Indic, Hangul...) is cut at white space
// and each piece that holds a letter or digit is one word. Scripts written without spaces
// are counted inside those pieces: each Han ideograph, kana, bopomofo and Yi character is
// one word, and a run of Thai, Lao, Khmer or Myanmar is cut into words by ICU's word break
// iterator (its dictionaries), counting the pieces that hold a word. The page counts with
// the same rule through Intl.Segmenter.
#pragma once

#include <cstdint>
#include <string_view>

namespace tamsel::words {

enum class CharClass : uint8_t {
  Other,       // punctuation, symbols, marks: neither start nor end a word
  Space,       // White_Space: ends a word
  Word,        // a letter or digit of a script written with spaces
  Ideograph,   // a letter or digit of Han, Hiragana, Katakana, Bopomofo or Yi: one word each
  Dictionary,  // any character of Thai, Lao, Khmer or Myanmar: words found by the dictionary
};

// The class of one code point; a negative value (an ill-formed sequence) is Other.
CharClass classify(int32_t cp);

// The words ICU's word break iterator finds in a run of Dictionary characters (UTF-8).
uint64_t count_dictionary_words(std::string_view run);

// The words of a UTF-8 text (ill-formed sequences are neither space nor word).
uint64_t count_words(std::string_view text);

}  // namespace tamsel::words
