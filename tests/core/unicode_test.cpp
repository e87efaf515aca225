/*
 * Pins down the functions on UTF-8 text: validation and repair, code point iteration, counting and
 * cutting, character classes, trimming, case mapping and UTF-16 conversion. Positions come in
 * three units, bytes, code points and UTF-16 units, and the samples mix characters of one to four
 * bytes so that a mix-up shows. Malformed input comes out as U+FFFD in decoding, lowercasing and
 * conversion to UTF-16.
 */
#include "core/unicode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tamsel::unicode {
namespace {

const std::string kFFFD = "\xEF\xBF\xBD";

TEST(Utf8, ValidationAndLossyDecoding) {
  struct Case {
    std::string bytes;
    std::optional<std::size_t> first_invalid;
    std::string lossy;
  };
  // The offset is that of the first byte of the bad sequence, not of the byte that breaks it: E2
  // 82 before b gives 1. A sequence that was correct until cut short turns into one U+FFFD, while
  // ED A0 80 gives three, since A0 may not follow ED and neither A0 nor 80 can start a character.
  // The literal before b is split because b would be read as a hex digit.
  const Case cases[] = {
      {"", std::nullopt, ""},
      {"plain ascii\n", std::nullopt, "plain ascii\n"},
      {"déjà 日本 😀", std::nullopt, "déjà 日本 😀"},
      {"a\xC3", 1, "a" + kFFFD},                        // truncated at the end
      {"a\xE2\x82" "b", 1, "a" + kFFFD + "b"},          // one U+FFFD for the maximal subpart
      {"\x80x", 0, kFFFD + "x"},                        // lone continuation byte
      {"\xC0\xAF", 0, kFFFD + kFFFD},                   // overlong form
      {"\xED\xA0\x80", 0, kFFFD + kFFFD + kFFFD},       // encoded surrogate
      {"\xF4\x90\x80\x80", 0, kFFFD + kFFFD + kFFFD + kFFFD},  // past U+10FFFF
      {"ok\xF0\x9F\x98", 2, "ok" + kFFFD},              // truncated 4-byte sequence
      {"\xFF\xFE", 0, kFFFD + kFFFD},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(first_invalid_utf8(c.bytes), c.first_invalid) << c.lossy;
    EXPECT_EQ(is_valid_utf8(c.bytes), !c.first_invalid.has_value()) << c.lossy;
    EXPECT_EQ(decode_lossy(c.bytes), c.lossy);
  }
}

TEST(Utf8, CodePointIteration) {
  const std::string s = "aé\xFF日😀";
  std::vector<CodePoint> seen;
  for (CodePoint c : code_points(s)) seen.push_back(c);
  ASSERT_EQ(seen.size(), 5u);
  // 0xFF reads as U+FFFD but keeps its source size of 1, so offset plus size still gives the next
  // offset: 3 + 1 = 4.
  const char32_t cps[] = {U'a', U'é', kReplacementChar, U'日', U'😀'};
  const std::size_t offsets[] = {0, 1, 3, 4, 7};
  const std::size_t sizes[] = {1, 2, 1, 3, 4};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(seen[i].cp, cps[i]) << i;
    EXPECT_EQ(seen[i].offset, offsets[i]) << i;
    EXPECT_EQ(seen[i].size, sizes[i]) << i;
    EXPECT_EQ(seen[i].valid, i != 2) << i;
  }
  EXPECT_EQ(to_utf8(U'😀'), "😀");
  EXPECT_EQ(to_utf8(0xD800), kFFFD);
  EXPECT_EQ(to_utf8(0x110000), kFFFD);
}

TEST(Utf8, CountsAndCutsScalarValues) {
  const std::string s = "déjà 😀!";
  EXPECT_EQ(char_count(s), 7u);
  EXPECT_EQ(char_count(""), 0u);
  EXPECT_EQ(truncate_chars(s, 0), "");
  EXPECT_EQ(truncate_chars(s, 2), "dé");
  EXPECT_EQ(truncate_chars(s, 6), "déjà 😀");
  EXPECT_EQ(truncate_chars(s, 100), s);
  // d, é, j and à take 1 + 2 + 1 + 2 = 6 bytes.
  EXPECT_EQ(byte_offset_of_char(s, 4), 6u);
  // Cutting never splits a character.
  for (std::size_t n = 0; n <= 8; ++n) EXPECT_TRUE(is_valid_utf8(truncate_chars(s, n))) << n;
  EXPECT_TRUE(is_char_boundary(s, 0));
  EXPECT_TRUE(is_char_boundary(s, 1));
  EXPECT_FALSE(is_char_boundary(s, 2));  // inside é
  EXPECT_TRUE(is_char_boundary(s, s.size()));
  EXPECT_FALSE(is_char_boundary(s, s.size() + 1));
}

TEST(CharClasses, IcuPropertiesTable) {
  struct Case {
    char32_t cp;
    bool space, alpha, numeric, word;
  };
  // Classes overlap: U+216B is both alphabetic and numeric. Word characters are not simply the two
  // together: marks, connectors and joiners belong, while ½ is numeric but not a word character.
  const Case cases[] = {
      {U' ', true, false, false, false},
      {U'\t', true, false, false, false},
      {U'\n', true, false, false, false},
      {0x00A0, true, false, false, false},  // no-break space
      {0x3000, true, false, false, false},  // ideographic space
      {0x200B, false, false, false, false}, // zero width space is not White_Space
      {U'a', false, true, false, true},
      {U'é', false, true, false, true},
      {U'日', false, true, false, true},
      {U'7', false, false, true, true},
      {0x0663, false, false, true, true},   // Arabic-Indic three (Nd)
      {0x216B, false, true, true, true},   // Roman numeral twelve (Nl, Alphabetic)
      {U'½', false, false, true, false},    // No
      {U'_', false, false, false, true},    // Pc
      {0x0301, false, false, false, true},  // combining acute (Mn)
      {0x200D, false, false, false, true},  // zero width joiner (Join_Control)
      {U'\'', false, false, false, false},
      {U'-', false, false, false, false},
      {U'😀', false, false, false, false},
  };
  for (const Case& c : cases) {
    // The cast prints the code point as a number; C++20 deletes the output of char32_t to a narrow
    // stream.
    EXPECT_EQ(is_white_space(c.cp), c.space) << std::hex << static_cast<uint32_t>(c.cp);
    EXPECT_EQ(is_alphabetic(c.cp), c.alpha) << std::hex << static_cast<uint32_t>(c.cp);
    EXPECT_EQ(is_numeric(c.cp), c.numeric) << std::hex << static_cast<uint32_t>(c.cp);
    EXPECT_EQ(is_word_char(c.cp), c.word) << std::hex << static_cast<uint32_t>(c.cp);
  }
  EXPECT_TRUE(is_decimal_digit(0x0663));
  EXPECT_FALSE(is_decimal_digit(U'½'));
  EXPECT_TRUE(is_alphanumeric(U'½'));
  EXPECT_TRUE(is_uppercase(U'É'));
  EXPECT_TRUE(is_lowercase(U'ß'));
}

TEST(CharClasses, TrimsWhiteSpace) {
  EXPECT_EQ(trim("\u00A0 \t hi there\u3000\n"), "hi there");
  EXPECT_EQ(trim_start("  a "), "a ");
  EXPECT_EQ(trim_end("  a "), "  a");
  // White space is the Unicode property, so the zero width space survives where the no-break and
  // ideographic spaces above are cut.
  EXPECT_EQ(trim(" \u200B "), "\u200B");
  EXPECT_EQ(trim("   "), "");
  // Each inner run becomes one ordinary space, and runs at the ends vanish.
  EXPECT_EQ(collapse_white_space("\u00A0 The\t\n Salt \u3000Road \n"), "The Salt Road");
  EXPECT_EQ(collapse_white_space("a\u200Bb  c"), "a\u200Bb c");
  EXPECT_EQ(collapse_white_space(" \t "), "");
}

TEST(Case, LowerUpperAndFolding) {
  EXPECT_EQ(to_lower("ÉCOLE Ärger"), "école ärger");
  // Root locale: dotted capital I keeps its dot as a combining mark; final sigma.
  EXPECT_EQ(to_lower("İ"), "i\u0307");
  // A sigma at a word's end becomes ς and elsewhere σ, so lowercasing depends on the neighbours
  // and cannot go character by character.
  EXPECT_EQ(to_lower("ΟΔΟΣ ΣΟΦΙΑ"), "οδος σοφια");
  EXPECT_EQ(to_upper("straße"), "STRASSE");
  EXPECT_EQ(to_lower(""), "");
  EXPECT_EQ(to_lower("a\xFF"), "a" + kFFFD);
  EXPECT_EQ(simple_fold(U'K'), U'k');
  EXPECT_EQ(simple_fold(0x212A), U'k');     // Kelvin sign
  // Simple folding maps one code point to one, so ẞ gives ß and not ss. Byte lengths can still
  // change: the Kelvin sign goes from three bytes to one.
  EXPECT_EQ(simple_fold(0x1E9E), U'ß');     // capital sharp s, simple folding
  EXPECT_EQ(simple_fold(U'ς'), U'σ');
  EXPECT_EQ(simple_fold("ÉCOLE ß"), "école ß");
}

TEST(Utf16, ConversionAndPositions) {
  const std::string s = "a😀é";  // bytes: 1 + 4 + 2; units: 1 + 2 + 1
  EXPECT_EQ(utf8_to_utf16(s), u"a😀é");
  EXPECT_EQ(utf16_to_utf8(u"a😀é"), s);
  EXPECT_EQ(utf16_length(s), 4u);
  EXPECT_EQ(utf16_offset_of_byte(s, 0), 0u);
  EXPECT_EQ(utf16_offset_of_byte(s, 1), 1u);
  EXPECT_EQ(utf16_offset_of_byte(s, 5), 3u);
  // Bytes 1 to 4 are 😀, so 3 rounds down to its start; 99 is clamped to the length.
  EXPECT_EQ(utf16_offset_of_byte(s, 3), 1u);  // inside 😀: its start
  EXPECT_EQ(utf16_offset_of_byte(s, 99), 4u);
  EXPECT_EQ(byte_offset_of_utf16(s, 0), 0u);
  EXPECT_EQ(byte_offset_of_utf16(s, 1), 1u);
  // The way back is strict: a position inside a surrogate pair or past the end gives no result,
  // though the end itself is valid.
  EXPECT_EQ(byte_offset_of_utf16(s, 2), std::nullopt);  // between the surrogates
  EXPECT_EQ(byte_offset_of_utf16(s, 3), 5u);
  EXPECT_EQ(byte_offset_of_utf16(s, 4), 7u);
  EXPECT_EQ(byte_offset_of_utf16(s, 5), std::nullopt);
  // Lone surrogates arriving from the page become U+FFFD.
  const char16_t lone[] = {u'x', 0xD800, u'y', 0xDC00};
  // The length is passed because lone has no terminating zero.
  EXPECT_EQ(utf16_to_utf8(std::u16string_view(lone, 4)), "x" + kFFFD + "y" + kFFFD);
  EXPECT_EQ(utf8_to_utf16("a\xFF"), u"a\uFFFD");
}

}  // namespace
}  // namespace tamsel::unicode
