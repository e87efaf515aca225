/*
 * Checks the JSON layer by reading text into typed records, writing records back as text, and
 * comparing the exact error texts. Three small structs are given field lists through
 * `json::Record`, and the tests then drive those lists along two routes. Reading goes either
 * straight from text with `from_text`, or through `parse` to a `Value` and on with `from_value`;
 * writing goes either straight with `to_text`, or through `encode` and `write`. Many tests run
 * both routes on one input and demand the same outcome, apart from the position, which only text
 * can supply. The last test checks how application errors are displayed.
 */
#include "core/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/app_error.h"

namespace tamsel {
namespace {

// Its record makes both coordinates required, so these defaults never stand in for a missing
// member when JSON is read. Equality compares the floats exactly.
struct Point {
  float x = 0;
  float y = 0;
  bool operator==(const Point&) const = default;
};

// Every field has a default; the array form may stop early.
struct Options {
  // The expected results of ShortArrayKeepsTrailingDefaults spell out these three defaults, so a
  // change here must be made there too.
  bool a = true;
  uint32_t n = 7;
  std::string s = "x";
  bool operator==(const Options&) const = default;
};

// Has no equality operator, so the tests compare chosen members or the written text. Title is the
// one required member; the others keep these initial values when the input leaves them out.
struct Book {
  std::string title;
  std::string language = "en";
  std::optional<uint32_t> target;
  std::vector<std::string> tags;
  std::map<std::string, Point> points;
  uint8_t tension = 0;
  bool done = false;
};

}  // namespace
}  // namespace tamsel

// A specialization must stand in a namespace that encloses the primary template, so the unnamed
// namespace is closed before the records and reopened after them.
template <>
struct tamsel::json::Record<tamsel::Point> {
  static constexpr std::string_view name = "Point";
  static constexpr auto fields =
      std::tuple{json::required("x", &Point::x), json::required("y", &Point::y)};
};

template <>
struct tamsel::json::Record<tamsel::Options> {
  // Error texts quote this name, as in "expected struct Options with 3 elements".
  static constexpr std::string_view name = "Options";
  static constexpr bool allow_seq = false;  // the short-array flag accepts arrays anyway
  // Lets members beyond the end of an array keep their defaults: `[false]` sets `a` and leaves `n`
  // at 7 and `s` at "x".
  static constexpr bool seq_defaults = true;
  static constexpr auto fields =
      std::tuple{json::field("a", &Options::a), json::field("n", &Options::n),
                 json::field("s", &Options::s)};
};

template <>
struct tamsel::json::Record<tamsel::Book> {
  static constexpr std::string_view name = "Book";
  // The order here is a contract: the array form is matched by position, and the compact layout
  // writes members in this order. The two IfEmpty members vanish from the output when empty, while
  // an unset `target` is still written as null.
  static constexpr auto fields = std::tuple{
      json::required("title", &Book::title),
      json::field("language", &Book::language),
      json::field("target", &Book::target),
      json::field("tags", &Book::tags, json::Omit::IfEmpty),
      json::field("points", &Book::points, json::Omit::IfEmpty),
      json::field("tension", &Book::tension),
      json::field("done", &Book::done),
  };
};

namespace tamsel {
namespace {

// Folds success and failure into one string, so a table can list accepted and rejected inputs side
// by side, with "ok" marking a successful read.
std::string book_error(std::string_view text) {
  auto r = json::from_text<Book>(text);
  if (r) return "ok";
  return r.error().to_string();
}

// Pins the message and the position together. The accepted rows matter as well: unknown members
// are skipped whatever they hold, names are case-sensitive ("Title" is not a second title), and a
// full array of seven elements can stand for a Book.
TEST(JsonReader, RecordErrorsCarryTheReadersTextAndPosition) {
  struct Case {
    const char* input;
    const char* expected;
  };
  // Columns count bytes from 1. A wrong scalar is reported at its last byte: in `{"title": null}`
  // the word fills columns 11 to 14, giving 14. A wrong array is reported just before its bracket,
  // so `[1]` starting at column 11 gives 10. A missing field is noticed at the closing brace, and
  // a duplicate at the end of the second key.
  const Case cases[] = {
      {R"({})", "missing field `title` at line 1 column 2"},
      {R"({"title":"a","title":"b"})", "duplicate field `title` at line 1 column 20"},
      {R"({"title": 5})", "invalid type: integer `5`, expected a string at line 1 column 11"},
      {R"({"title": null})", "invalid type: null, expected a string at line 1 column 14"},
      {R"({"title": [1]})", "invalid type: sequence, expected a string at line 1 column 10"},
      {R"({"title": "x", "target": -1})",
       "invalid value: integer `-1`, expected u32 at line 1 column 27"},
      {R"({"title": "x", "target": 4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 35"},
      {R"({"title": "x", "target": 1.5})",
       "invalid type: floating point `1.5`, expected u32 at line 1 column 28"},
      {R"({"title": "x", "tension": 7.0})",
       "invalid type: floating point `7.0`, expected u8 at line 1 column 29"},
      {R"({"title": "x", "tension": 256})",
       "invalid value: integer `256`, expected u8 at line 1 column 29"},
      {R"({"title": "x", "done": 1})", "invalid type: integer `1`, expected a boolean at line 1 column 24"},
      {R"({"title": "x"} x)", "trailing characters at line 1 column 16"},
      {"\xEF\xBB\xBF{\"title\": \"x\"}", "expected value at line 1 column 1"},
      {R"("x")", "invalid type: string \"x\", expected struct Book at line 1 column 3"},
      {R"({"title": "x", "points": {"a": {"x": 1}}})", "missing field `y` at line 1 column 39"},
      {R"({"title": "x", "points": []})", "invalid type: sequence, expected a map at line 1 column 25"},
      {R"({"title": "x", "tags": [1]})", "invalid type: integer `1`, expected a string at line 1 column 25"},
      {R"({"title": "x",})", "trailing comma at line 1 column 15"},
      {R"({"title": "x")", "EOF while parsing an object at line 1 column 13"},
      {"{\"title\": \"x\",\n  \"extra\": {\"deep\": [1, 2, {\"a\": null}]},\n  \"Title\": 3}", "ok"},
      {R"(["t", "fr", null, [], {}, 3, true])", "ok"},
      {R"(["t"])", "invalid length 1, expected struct Book with 7 elements at line 1 column 5"},
  };
  for (const auto& c : cases) EXPECT_EQ(book_error(c.input), c.expected) << c.input;
}

// The literals (null, true, false, numbers, strings) are read by one lexer wherever they
// stand: a value read for a field, an option's null, a skipped member, a captured value
// and a value described in an error fail alike.
TEST(JsonReader, LiteralsFailAlikeWhereverTheyStand) {
  struct Case {
    const char* input;
    const char* expected;  // from the record reader; json::parse fails alike unless "ok"
    // Set for rows that are well-formed JSON but have the wrong type for Book: the record reader
    // refuses them while the untyped parser accepts them.
    bool parses = false;
  };
  // A broken word is reported at the byte that breaks it: `tru}` starts at column 24, so the brace
  // at 27 is named. Numbers are described by value, not spelling, hence `-0.5e1` appears as
  // `-5.0`. The 1.5e400 row sits under an unknown key, which shows that skipped numbers are
  // range-checked too.
  const Case cases[] = {
      {R"({"title": "x", "done": tru})", "expected ident at line 1 column 27"},
      {R"({"title": "x", "target": nul})", "expected ident at line 1 column 29"},
      {R"({"title": "x", "extra": fals})", "expected ident at line 1 column 29"},
      {R"({"title": "x", "extra": [1, nulx]})", "expected ident at line 1 column 32"},
      {R"({"title": tr})", "expected ident at line 1 column 13"},
      {R"({"title": true})", "invalid type: boolean `true`, expected a string at line 1 column 14", true},
      {R"({"title": -0.5e1})", "invalid type: floating point `-5.0`, expected a string at line 1 column 16", true},
      {R"({"title": "x", "tension": -})", "invalid number at line 1 column 28"},
      {R"({"title": "x", "tension": 01})", "invalid number at line 1 column 28"},
      {R"({"title": "x", "tension": 1e})", "invalid number at line 1 column 29"},
      {R"({"title": "x", "extra": 1.5e400})", "number out of range at line 1 column 31"},
      {"{\"title\": \"\xC3\"}", "invalid unicode code point at line 1 column 12"},
      {"{\"title\": \"x\", \"extra\": \"\xE2\x82\"}", "invalid unicode code point at line 1 column 26"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(book_error(c.input), c.expected) << c.input;
    auto v = json::parse(c.input);
    EXPECT_EQ(v ? "ok" : v.error().to_string(), c.parses ? "ok" : c.expected) << c.input;
  }
  // A found string is described with each byte that starts no character as U+FFFD.
  json::Value v = json::Value::object();
  v.add("title", json::Value("x"));
  // The literal is split because a hex escape takes as many hex digits as follow, and `A` would be
  // absorbed into `\x82`. The two bytes begin a three-byte character that never completes, so the
  // description below shows two replacement characters, one per byte.
  v.add("tension", json::Value(std::string("a\xE2\x82" "A\x7F\t")));
  auto r = json::from_value<Book>(v);
  ASSERT_FALSE(r.has_value());
  // There is no position at the end because the source is a Value, not text. The DEL byte and the
  // tab appear as escapes inside the quoted string.
  EXPECT_EQ(r.error().to_string(),
            "invalid type: string \"a\xEF\xBF\xBD\xEF\xBF\xBD" "A\\u{7f}\\t\", expected u8");
}

TEST(JsonReader, ShortArrayKeepsTrailingDefaults) {
  struct Case {
    const char* input;
    // An empty optional marks a row that must fail; the two error strings are compared just for
    // those rows.
    std::optional<Options> value;
    const char* error;  // from text, then from the parsed value
    const char* value_error;
  };
  // The two sources see a surplus element differently. The text reader meets the fourth element at
  // column 17 after filling three fields and calls it trailing characters; the value reader
  // already knows the array's size and reports length 4.
  const Case cases[] = {
      {"[]", Options{}, "", ""},
      {"[false]", Options{false, 7, "x"}, "", ""},
      {R"([false, 3, "y"])", Options{false, 3, "y"}, "", ""},
      {R"({"n": 2})", Options{true, 2, "x"}, "", ""},
      {R"([false, 3, "y", 1])", std::nullopt, "trailing characters at line 1 column 17",
       "invalid length 4, expected struct Options with 3 elements"},
      {R"([true, "3"])", std::nullopt,
       "invalid type: string \"3\", expected u32 at line 1 column 10",
       "invalid type: string \"3\", expected u32"},
      {"5", std::nullopt, "invalid type: integer `5`, expected struct Options at line 1 column 1",
       "invalid type: integer `5`, expected struct Options"},
  };
  for (const auto& c : cases) {
    auto t = json::from_text<Options>(c.input);
    auto parsed = json::parse(c.input);
    // Must hold for the rejected rows too: they are valid JSON, and it is the typed step that
    // refuses them.
    ASSERT_TRUE(parsed) << c.input;
    auto v = json::from_value<Options>(*parsed);
    if (c.value) {
      ASSERT_TRUE(t) << c.input << ": " << t.error().to_string();
      EXPECT_EQ(*t, *c.value) << c.input;
      ASSERT_TRUE(v) << c.input;
      EXPECT_EQ(*v, *c.value) << c.input;
    } else {
      ASSERT_FALSE(t) << c.input;
      EXPECT_EQ(t.error().to_string(), c.error);
      ASSERT_FALSE(v) << c.input;
      EXPECT_EQ(v.error().to_string(), c.value_error);
    }
  }
  // Without the flag a short array is still refused (see Book above).
}

// A decoder that owns its value moves out of it and reads the same as one that copies.
TEST(JsonReader, OwningValueDecoderReadsTheSame) {
  // The strings in the first text are long enough to need heap storage in common string
  // implementations, so moving and copying really differ. The last text lacks the required title,
  // which brings the error path into the comparison.
  const char* texts[] = {
      R"({"title":"a long title that does not fit in place","tags":["one tag, also long enough"],"x":{"k":[1]}})",
      R"({"title":"t","title":"u"})",
      R"({"tags":["a"]})",
  };
  for (const char* text : texts) {
    auto parsed = json::parse(text);
    ASSERT_TRUE(parsed);
    auto copied = json::from_value<Book>(*parsed);
    // The decoder gets its own copy of the parsed value. The braces matter: with parentheses the
    // line would declare a function taking a pointer named `parsed`.
    json::ValueDecoder owning{json::Value(*parsed)};
    auto moved = json::Codec<Book>::decode(owning);
    // Stops the test on a mismatch, so the branches below may read both values or both errors
    // without checking again.
    ASSERT_EQ(copied.has_value(), moved.has_value()) << text;
    if (copied) {
      EXPECT_EQ(copied->title, moved->title);
      EXPECT_EQ(copied->tags, moved->tags);
    } else {
      EXPECT_EQ(copied.error().to_string(), moved.error().to_string());
    }
  }
}

TEST(JsonReader, NestingOf127PassesAnd128Fails) {
  // Builds balanced brackets, so depth is the one thing that can make the input fail. With 128
  // levels the bracket that crosses the limit is also the 128th byte, hence column 128 below.
  auto nested = [](int levels) {
    return std::string(static_cast<std::size_t>(levels), '[') +
           std::string(static_cast<std::size_t>(levels), ']');
  };
  EXPECT_TRUE(json::parse(nested(127)).has_value());
  auto r = json::parse(nested(128));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().to_string(), "recursion limit exceeded at line 1 column 128");
}

// A value under a key nobody reads counts its levels as well, from the outermost object.
TEST(JsonReader, SkippedValuesCountTheirNestingToo) {
  // Places the nested value under the unread key `x`. The surrounding object is itself one level,
  // so 126 inner levels make 127 in total and pass, while 127 make 128 and fail.
  auto under_unknown = [](int levels, bool objects) {
    std::string open, close;
    for (int i = 0; i < levels; ++i) {
      open += objects ? "{\"k\":" : "[";
      close += objects ? "}" : "]";
    }
    return R"({"title":"t","x":)" + open + "1" + close + "}";
  };
  struct Case {
    int levels;
    bool objects;
    std::string expected;  // empty: reads
  };
  // The text before the nested value is 17 bytes long. The 127th bracket therefore stands at 17 +
  // 127 = 144; with objects, each level opens with five bytes, so the 127th brace stands at 17 +
  // 126 * 5 + 1 = 648. The 200-level row fails at the same column as 127, since reading stops at
  // the limit.
  const std::vector<Case> cases = {
      {126, false, ""},
      {126, true, ""},
      {127, false, "recursion limit exceeded at line 1 column 144"},
      {127, true, "recursion limit exceeded at line 1 column 648"},
      {200, false, "recursion limit exceeded at line 1 column 144"},
  };
  for (const auto& c : cases) {
    auto r = json::from_text<Book>(under_unknown(c.levels, c.objects));
    if (c.expected.empty()) {
      // GoogleTest evaluates the streamed message only when the expectation fails, so `error()` is
      // not called on a successful result.
      EXPECT_TRUE(r.has_value()) << c.levels << " " << r.error().to_string();
    } else {
      ASSERT_FALSE(r.has_value()) << c.levels;
      EXPECT_EQ(r.error().to_string(), c.expected) << c.levels;
    }
  }
}

// A repeated key in a map replaces the earlier entry, unlike a repeated record field, which is an
// error. Here the second "a" wins and the map holds one point.
TEST(JsonReader, DefaultsAndLaterWinsInMaps) {
  auto r = json::from_text<Book>(R"({"title":"t","points":{"a":{"x":1,"y":2},"a":{"x":3,"y":4.5}}})");
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  EXPECT_EQ(r->language, "en");
  EXPECT_FALSE(r->target.has_value());
  ASSERT_EQ(r->points.size(), 1u);
  // The extra parentheses keep the preprocessor from splitting the macro's arguments at the comma
  // inside the braces.
  EXPECT_EQ(r->points.at("a"), (Point{3, 4.5f}));
}

// The same mistake read from text would end with a line and column; a Value built in memory has
// none to give.
TEST(JsonReader, ValueSourceHasNoPositions) {
  json::Value v = json::Value::object();
  v.add("title", json::Value(5));
  auto r = json::from_value<Book>(v);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().to_string(), "invalid type: integer `5`, expected a string");
}

TEST(JsonReader, StringsAndEscapes) {
  // The pair d83d, de00 joins into U+1F600, four bytes in UTF-8. The lone d800 has no partner, so
  // with this option it becomes U+FFFD and the `x` after it survives; without the option the same
  // string is refused below.
  auto v = json::parse(R"(["a\u00e9\ud83d\ude00\n", "\ud800x"])", {.lossy_surrogates = true});
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->as_array()[0].as_string(), "a\xC3\xA9\xF0\x9F\x98\x80\n");
  EXPECT_EQ(v->as_array()[1].as_string(), "\xEF\xBF\xBDx");
  EXPECT_FALSE(json::parse(R"("\ud800x")").has_value());
  auto ctl = json::parse("\"a\x01\"");
  ASSERT_FALSE(ctl.has_value());
  EXPECT_EQ(ctl.error().to_string(),
            "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3");
}

// Strings are scanned many bytes at a time: a byte that needs care is found wherever it
// stands in the run, in the writer's escaping, the reader's copy and the reader's errors.
TEST(JsonStrings, SpecialBytesAtEveryPosition) {
  // A plain byte-by-byte quoting routine that serves as the yardstick for `json::quote`. DEL and
  // bytes of multi-byte characters pass through unchanged.
  auto reference_quote = [](std::string_view s) {
    std::string out = "\"";
    // The unsigned type matters: where char is signed, UTF-8 bytes from 0x80 up would be negative,
    // fall below 0x20 and be escaped as control characters.
    for (unsigned char c : s) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        default:
          if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
          } else {
            out += static_cast<char>(c);
          }
      }
    }
    return out + "\"";
  };
  const std::vector<std::string> specials = {"\"", "\\", "\n", "\t", "\x01", "\x1f",
                                             "\x7f", "\xC3\xA9", "\xE2\x80\x94"};
  for (const auto& special : specials) {
    // The filler always totals 40 bytes, so the special sequence slides through 41 positions and
    // lands at varied offsets within any block the scanner reads.
    for (std::size_t at = 0; at <= 40; ++at) {
      std::string s = std::string(at, 'a') + special + std::string(40 - at, 'b');
      SCOPED_TRACE(testing::Message() << "byte " << int(static_cast<unsigned char>(special[0]))
                                      << " at " << at);
      const std::string quoted = json::quote(s);
      EXPECT_EQ(quoted, reference_quote(s));
      auto back = json::parse(quoted);
      ASSERT_TRUE(back.has_value());
      EXPECT_EQ(back->as_string(), s);
    }
  }
  // A raw control character, or a broken sequence, is reported at its own column.
  for (const std::string bad : {"\x02", "\xC3"}) {
    for (std::size_t at = 0; at <= 40; ++at) {
      const std::string text = "\"" + std::string(at, 'a') + bad + std::string(40 - at, 'b') + "\"";
      auto r = json::parse(text);
      ASSERT_FALSE(r.has_value());
      // Columns start at 1 and the opening quote takes the first, so a bad byte after `at` letters
      // is at `at + 2`: column 2 for 0 letters, 42 for 40.
      EXPECT_EQ(r.error().column, at + 2) << "at " << at;
    }
  }
}

TEST(JsonWriter, LayoutsAndNumbers) {
  Book b;
  b.title = "T\"q\x01";
  b.points["b"] = Point{0.1f, 120};
  json::Value v = json::encode(b);
  // Members follow the record's order; the empty `tags` is left out while the unset `target` stays
  // as null. The float 0.1f is written with its short single-precision digits, and 120 gains `.0`
  // to remain a floating-point number.
  EXPECT_EQ(json::write(v, json::kCompact),
            R"({"title":"T\"q\u0001","language":"en","target":null,"points":{"b":{"x":0.1,"y":120.0}},"tension":0,"done":false})");
  // Here keys are sorted and the same 0.1f shows the digits of its value widened to double, so the
  // layout choice affects numbers as well as spacing.
  EXPECT_EQ(json::write(v, json::kPrettySorted),
            "{\n  \"done\": false,\n  \"language\": \"en\",\n  \"points\": {\n    \"b\": {\n      \"x\": "
            "0.10000000149011612,\n      \"y\": 120.0\n    }\n  },\n  \"target\": null,\n  \"tension\": 0,\n"
            "  \"title\": \"T\\\"q\\u0001\"\n}");
  json::Value empty = json::Value::object();
  empty.add("a", json::Value::array());
  empty.add("o", json::Value::object());
  // Empty containers close on the same line, without a line break or indentation inside.
  EXPECT_EQ(json::write(empty, json::kPrettyOrdered), "{\n  \"a\": [],\n  \"o\": {}\n}");
}

// The chunked writer hands over the same bytes as write(), in several pieces for a
// large value; a sink that fails stops the writing.
TEST(JsonWriter, ChunkedTextEqualsWholeText) {
  // Keys are added as zeta before alpha so that sorted and ordered layouts differ, and alpha is
  // added twice so that both writers must treat a repeated key alike.
  json::Value big = json::Value::array();
  for (int i = 0; i < 5000; ++i) {
    json::Value o = json::Value::object();
    o.add("zeta", json::Value("line \"" + std::to_string(i) + "\"\n"));
    o.add("alpha", json::Value::f32(0.1f * static_cast<float>(i)));
    o.add("alpha", json::Value(i));
    big.push_back(std::move(o));
  }
  for (const auto& opts : {json::kPrettySorted, json::kPrettyOrdered, json::kCompact}) {
    const std::string whole = json::write(big, opts);
    std::string joined;
    int pieces = 0;
    EXPECT_TRUE(json::write_chunked(big, opts, [&](std::string_view s) {
      joined += s;
      ++pieces;
      return true;
    }));
    EXPECT_EQ(joined, whole);
    // Guards the comparison above from passing merely because the whole text arrived in a single
    // piece.
    EXPECT_GT(pieces, 1);
  }
  int calls = 0;
  EXPECT_FALSE(json::write_chunked(big, json::kCompact, [&](std::string_view) {
    ++calls;
    return false;
  }));
  // A sink that returns false must not be called again, although much of the text is still
  // unwritten.
  EXPECT_EQ(calls, 1);
}

TEST(JsonWriter, FloatTexts) {
  struct Case {
    double d;
    const char* text;
  };
  // The rows straddle the switch to exponents: 1e15 is written out in full and 1e16 is not, 1e-5
  // is written out and 1e-6 is not. Negative zero keeps its sign.
  const Case cases[] = {{0, "0.0"},         {-0.0, "-0.0"},  {1, "1.0"},      {0.1, "0.1"},
                        {1e16, "1e16"},     {1e15, "1000000000000000.0"},     {1.5e20, "1.5e20"},
                        {1e-5, "0.00001"},  {1e-6, "1e-6"},  {123.456, "123.456"}};
  for (const auto& c : cases) EXPECT_EQ(json::format_f64(c.d), c.text) << c.d;
  EXPECT_EQ(json::format_f32(0.7f), "0.7");
  // Widening 0.7f to double keeps the float's rounding error, and the double formatter shows it;
  // the single-precision formatter above prints the short form.
  EXPECT_EQ(json::format_f64(static_cast<double>(0.7f)), "0.699999988079071");
  json::Value inf(std::numeric_limits<double>::infinity());
  EXPECT_EQ(json::write(inf), "null");
}

// Writing a typed value straight to text gives the bytes of writing its encoded Value, in
// every layout: escapes at every place in a string (the writer passes runs eight bytes at
// a time), multi-byte and decoded surrogate-pair characters, every kind of number, empty
// and omitted members, nested records and maps.
TEST(JsonWriter, TypedTextEqualsValueText) {
  // The string holding a NUL needs its explicit length, because construction from a bare literal
  // would stop at the NUL and drop "in".
  std::vector<std::string> strings = {"", "plain", "exactly8", "sixteen chars ok", "é—“quoted”",
                                      "\xF0\x9F\x98\x80 smile", std::string("nul\0in", 6),
                                      "\x7f del", "tab\tend"};
  // Lengths up to 19 cover two full runs of eight bytes plus a remainder of three. With every
  // position and eight special characters this adds 190 * 8 = 1520 strings.
  for (std::size_t len = 1; len <= 19; ++len)
    for (std::size_t at = 0; at < len; ++at)
      for (char special : {'"', '\\', '\n', '\x01', '\x1f', '\b', '\f', '\r'}) {
        std::string t(len, 'a');
        t[at] = special;
        strings.push_back(t);
      }
  auto pair = json::from_text<std::string>(R"("\ud83d\ude00 and \u00e9\u0000")");
  ASSERT_TRUE(pair);
  strings.push_back(*pair);

  std::vector<Book> books;
  for (const auto& t : strings) {
    Book b;
    b.title = t;
    b.tags = {t, "x"};
    // The string is used as a map key too, so escaping is compared for member names as well as for
    // values.
    b.points[t] = Point{0.1f, -3.5f};
    books.push_back(b);
  }
  // Gathers the extremes: the largest u32 and u8, small and large floats, the non-finite ones,
  // negative zero and the lowest float.
  Book numbers;
  numbers.title = "n";
  numbers.target = 4294967295u;
  numbers.tension = 255;
  numbers.done = true;
  numbers.points["a"] = Point{1e-6f, 1e20f};
  numbers.points["b"] = Point{std::numeric_limits<float>::infinity(), std::nanf("")};
  numbers.points["c"] = Point{-0.0f, std::numeric_limits<float>::lowest()};
  books.push_back(numbers);
  books.push_back(Book{});

  // The last row sets the fourth flag, which FiniteFloatOption shows turning non-finite floats
  // into finite ones, so the infinity and NaN in `numbers` are compared in that form too.
  const json::WriteOptions layouts[] = {json::kCompact, json::kPrettySorted, json::kPrettyOrdered,
                                        {false, true, false, false}, {true, false, false, true}};
  for (const auto& o : layouts) {
    for (const auto& b : books)
      EXPECT_EQ(json::to_text(b, o), json::write(json::encode(b), o)) << b.title;
    EXPECT_EQ(json::to_text(books, o), json::write(json::encode(books), o));
    std::vector<std::optional<int64_t>> ints = {std::nullopt, 0, -1, INT64_MIN, INT64_MAX};
    EXPECT_EQ(json::to_text(ints, o), json::write(json::encode(ints), o));
    std::vector<double> doubles = {0.0, -0.0, 0.1, 1e16, 1e-7, 123.456,
                                   std::numeric_limits<double>::infinity()};
    EXPECT_EQ(json::to_text(doubles, o), json::write(json::encode(doubles), o));
    std::map<std::string, json::Value> free;
    free["z"] = json::Value::object();
    // The inner keys are deliberately out of alphabetical order (`b` before `a`, `y` before `x`),
    // so sorting has to reach nested objects on both routes.
    free["a"] = *json::parse(R"({"b":[1,-2,3.5,{"y":null,"x":true}],"a":"s"})");
    EXPECT_EQ(json::to_text(free, o), json::write(json::encode(free), o));
  }
  // Every string reads back as itself.
  for (const auto& t : strings) EXPECT_EQ(json::from_text<std::string>(json::quote(t)), t);
}

// Non-finite single-precision numbers: null, or the nearest finite value when asked.
TEST(JsonWriter, FiniteFloatOption) {
  std::vector<float> v = {std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity(), std::nanf(""), 0.5f};
  EXPECT_EQ(json::to_text(v), "[null,null,null,0.5]");
  // The fourth flag replaces each infinity with the largest finite float of the same sign and NaN
  // with 0.0; 0.5 is untouched.
  EXPECT_EQ(json::to_text(v, {false, false, false, true}),
            "[3.4028235e38,-3.4028235e38,0.0,0.5]");
  // `encode` takes no options, so the Value must still carry the infinities and NaN for `write` to
  // decide their form here.
  EXPECT_EQ(json::write(json::encode(v), {false, false, false, true}),
            "[3.4028235e38,-3.4028235e38,0.0,0.5]");
}

// Each kind puts its own prefix before the message, and an empty message still leaves "other: "
// with its trailing space. The errno text is the one Linux gives for error 2, and the JSON error
// appends its line and column.
TEST(AppErrorTest, DisplayTexts) {
  EXPECT_EQ(AppError::other("").display(), "other: ");
  EXPECT_EQ(AppError::api("x").display(), "api error: x");
  EXPECT_EQ(AppError::io_errno(2).display(), "io: No such file or directory (os error 2)");
  EXPECT_EQ(AppError::json(json::Error{"missing field `title`", 1, 2}).display(),
            "json: missing field `title` at line 1 column 2");
}

}  // namespace
}  // namespace tamsel
