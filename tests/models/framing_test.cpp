// Stream framing over injected network pieces.
#include <gtest/gtest.h>

#include "models/models.h"

namespace tamsel::models {
namespace {

using Pair = std::pair<std::string, std::string>;

// The vector and the index of the next piece sit behind a shared pointer, so copies of the
// returned callable advance one common cursor. Once the pieces run out it returns an empty
// optional as a success, which marks the end of the body, and does so again on each further call.
PieceSource pieces_of(std::vector<std::string> pieces) {
  auto state = std::make_shared<std::pair<std::vector<std::string>, std::size_t>>(std::move(pieces), 0);
  return [state]() -> AppResult<std::optional<std::string>> {
    if (state->second >= state->first.size()) return std::optional<std::string>();
    return std::optional<std::string>(state->first[state->second++]);
  };
}

// Runs the reader to the end of the pieces with a consumer that accepts each line, and copies both
// views into strings so the pairs outlive the callback. The braces in SseOptions leave the piece
// hook empty.
std::vector<Pair> frame(std::vector<std::string> pieces, SseDelivery delivery = SseDelivery::Line) {
  std::vector<Pair> got;
  auto r = read_sse_stream(
      pieces_of(std::move(pieces)),
      [&](std::string_view e, std::string_view d) {
        got.emplace_back(std::string(e), std::string(d));
        return true;
      },
      SseOptions{delivery, {}});
  EXPECT_TRUE(r.has_value());
  return got;
}

struct FramingCase {
  const char* name;
  std::vector<std::string> pieces;
  std::vector<Pair> expected;
};

// A block is one pair per data line, not the lines joined: "event: x" with data a and b gives
// {x,a} and {x,b}. Blocks end at two adjacent LF bytes, so CR LF CR LF ends none and its text is
// dropped with the body. The literal "\xFF" "b" is in two parts because b is a hex digit and would
// otherwise be read into the escape.
TEST(Framing, CutsBlocksAndReadsDataLines) {
  const std::vector<FramingCase> cases = {
      {"event then two data lines", {"event: x\ndata: a\ndata: b\n\n"}, {{"x", "a"}, {"x", "b"}}},
      {"data of spaces only", {"data:   \n\n"}, {}},
      {"spaces around prefix and text", {" data:  t  \n\n"}, {{"", "t"}}},
      {"capital prefix and comment", {"DATA:x\n: c\n\n"}, {}},
      {"CR LF CR LF block dropped at body end", {"data: a\r\n\r\n"}, {}},
      {"CR LF lines inside an LF LF block", {"event: e\r\ndata: a\r\n\n"}, {{"e", "a"}}},
      {"unterminated last block dropped", {"data: a\n\ndata: b\n"}, {{"", "a"}}},
      {"em dash split over two pieces", {"data: \xE2\x80", "\x94\n\n"}, {{"", "\xE2\x80\x94"}}},
      {"invalid byte becomes U+FFFD", {"data: a\xFF" "b\n\n"}, {{"", "a\xEF\xBF\xBD" "b"}}},
      {"LF LF split over pieces", {"data: a\n", "\ndata: b\n", "\n"}, {{"", "a"}, {"", "b"}}},
      {"[DONE] delivered as text", {"data: [DONE]\n\n"}, {{"", "[DONE]"}}},
      {"event name is per block", {"event: x\ndata: a\n\ndata: b\n\n"}, {{"x", "a"}, {"", "b"}}},
      {"later event line replaces", {"event: x\nevent:\ndata: a\n\n"}, {{"", "a"}}},
      {"unicode white space trimmed", {"data:\xC2\xA0t\xE3\x80\x80\n\n"}, {{"", "t"}}},
      {"no space after the colon", {"data:t\n\n"}, {{"", "t"}}},
      {"other fields ignored", {"id: 7\nretry: 10\ndata: a\n\n"}, {{"", "a"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(frame(c.pieces), c.expected) << c.name;
}

// The event name follows the data line here. Line delivery hands out "a" with the name known at
// that point, which is empty; Block delivery waits for the whole block and hands it out with "e".
TEST(Framing, PlainReadersTakeTheNameAtTheLineChatTakesTheBlocksFinalName) {
  EXPECT_EQ(frame({"data: a\nevent: e\n\n"}, SseDelivery::Line), (std::vector<Pair>{{"", "a"}}));
  EXPECT_EQ(frame({"data: a\nevent: e\n\n"}, SseDelivery::Block), (std::vector<Pair>{{"e", "a"}}));
}

// The source has no end, so a reader that ignored the false would keep pulling. The consumer stops
// at "a", which drops "b" from the same piece, and the count of 1 shows that no second piece was
// asked for. Stopping is a success, not an error.
TEST(Framing, ConsumerStopDropsTheRest) {
  std::vector<std::string> got;
  int pulled = 0;
  auto source = [&]() -> AppResult<std::optional<std::string>> {
    ++pulled;
    return std::optional<std::string>("data: a\ndata: b\n\n");
  };
  auto r = read_sse_stream(source, [&](std::string_view, std::string_view d) {
    got.emplace_back(d);
    return false;
  });
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(got, std::vector<std::string>{"a"});
  EXPECT_EQ(pulled, 1);
}

// The hook returns true for calls 1 and 2 and false for call 3, so the piece with "c" is seen by
// the hook but not delivered, and "d" is not reached. As with a consumer stop, the result is a
// success.
TEST(Framing, PieceHookSeesEveryPieceAndCanStop) {
  int hooks = 0;
  std::vector<std::string> got;
  SseOptions options{SseDelivery::Block, [&] { return ++hooks < 3; }};
  auto r = read_sse_stream(
      pieces_of({"data: a\n\n", "data: b\n\n", "data: c\n\n", "data: d\n\n"}),
      [&](std::string_view, std::string_view d) {
        got.emplace_back(d);
        return true;
      },
      options);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(hooks, 3);
  EXPECT_EQ(got, (std::vector<std::string>{"a", "b"}));
}

// The first pull gives a complete block and the second fails. The error comes back unchanged, and
// "a", delivered before it, stays with the consumer.
TEST(Framing, ReadFailureIsReturned) {
  bool first = true;
  auto source = [&]() -> AppResult<std::optional<std::string>> {
    if (first) {
      first = false;
      return std::optional<std::string>("data: a\n\n");
    }
    return fail(AppError::http("connection reset"));
  };
  std::vector<std::string> got;
  auto r = read_sse_stream(source, [&](std::string_view, std::string_view d) {
    got.emplace_back(d);
    return true;
  });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(), "http: connection reset");
  EXPECT_EQ(got, std::vector<std::string>{"a"});
}

TEST(Framing, LargeBlockInSmallPiecesArrivesWhole) {
  std::string first(1000, 'a'), second(300'000, 'b');
  second[5130] = '\xC3';  // a two-byte character on a piece boundary
  second[5131] = '\xA9';
  std::string block = "data: " + first + "\ndata: " + second + "\n\n";
  std::vector<std::string> pieces;
  for (std::size_t i = 0; i < block.size(); i += 1024) pieces.push_back(block.substr(i, 1024));
  // Guards the layout the test depends on: "data: " (6), first (1000), "\ndata: " (7), 5130
  // letters and the byte C3 make 6144, which is 6 * 1024. So C3 ends the sixth piece and A9 opens
  // the seventh; a change to any length would quietly lose the split character.
  ASSERT_EQ((6 + 1000 + 7 + 5130 + 1) % 1024, 0u);
  auto got = frame(pieces, SseDelivery::Block);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].second, first);
  EXPECT_EQ(got[1].second, second);
}

// The data is compared before the event name, so "stop" and "boom" take effect even in a block
// named "skip".
TextStreamEvent toy_parse(std::string_view event, std::string_view data) {
  if (data == "stop") return TextStreamEvent::done();
  if (data == "boom") return TextStreamEvent::error("model failed");
  if (event == "skip") return TextStreamEvent::skip();
  return TextStreamEvent::make_text(std::string(data));
}

TEST(PlainReader, AppendsStopsAtDoneFailsOnError) {
  // An empty text means the read must fail, and error is compared in that case alone.
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    std::optional<std::string> text;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"text then done", {"data: a\n\ndata: b\n\ndata: stop\n\ndata: c\n\n"}, "ab", ""},
      {"no done is no error", {"data: a\n\nevent: skip\ndata: x\n\ndata: b\n\n"}, "ab", ""},
      {"error carries the message", {"data: a\n\ndata: boom\n\n"}, std::nullopt,
       "api error: model failed"},
      {"body closed inside a block", {"data: a\n\ndata: b"}, "a", ""},
  };
  for (const auto& c : cases) {
    auto r = read_plain_text(pieces_of(c.pieces), toy_parse);
    if (c.text) {
      ASSERT_TRUE(r.has_value()) << c.name;
      EXPECT_EQ(*r, *c.text) << c.name;
    } else {
      ASSERT_FALSE(r.has_value()) << c.name;
      EXPECT_EQ(r.error().display(), c.error) << c.name;
    }
  }
}

}  // namespace
}  // namespace tamsel::models
