/*
 * These tests check the rules for a news feed without a server or files: reading timestamps,
 * judging links, validating a feed and reading its JSON strictly. Most are tables of cases run
 * through one loop, with the case's name or input printed on failure. For validation, small
 * helpers build a correct event and feed, and a case then breaks one thing, so the expected
 * message shows which rule caught it. A few cases break two things at once to fix the order of the
 * checks. Reading and validating are tested apart, because a feed may read well and still break a
 * rule.
 */
#include <gtest/gtest.h>

#include "news/news.h"

using namespace tamsel;
using news::NewsEvent;
using news::NewsFeed;
using news::NewsTranslation;

namespace {

// The smallest event that passes validation: English only, with no label, action or expiry. Cases
// that change published_at or expires_at are measured against this time of 10:00 UTC.
NewsEvent event(std::string id, uint64_t seq) {
  NewsEvent e;
  e.id = std::move(id);
  e.sequence = seq;
  e.published_at = "2025-03-01T10:00:00Z";
  e.translations["en"] = NewsTranslation{"Title", "Body", std::nullopt};
  return e;
}

NewsFeed feed_of(std::vector<NewsEvent> events) {
  NewsFeed f;
  f.schema_version = 1;
  // Follows the last event, so a feed built here agrees with its own latest_sequence. Cases that
  // need a mismatch overwrite the field afterwards.
  f.latest_sequence = events.empty() ? 0 : events.back().sequence;
  f.events = std::move(events);
  return f;
}

// Folds success and failure into one string, so a table needs a single expected value per case.
std::string validation(const NewsFeed& f) {
  auto r = news::validate_news_feed(f);
  return r ? "ok" : r.error().display();
}

NewsEvent with_action(NewsEvent e, std::string url) {
  e.action = news::NewsAction{std::move(url)};
  // Only translations present at this point get a label. One that is added later has none, which
  // the case "translation without label" relies on.
  for (auto& [locale, t] : e.translations) t.action_label = "Read more";
  return e;
}

// Repeats whole UTF-8 sequences, which the fill constructor of std::string cannot do because it
// repeats a single byte.
std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

}  // namespace

TEST(NewsTime, ReadsStrictRfc3339Only) {
  struct Case {
    const char* text;
    bool ok;
  };
  // The separator may be T, t or one blank, but the closing z must be a capital. Second 60 is read
  // and 61 is not; a fraction needs at least one digit and may have more than nine; an offset
  // needs its colon and an hour below 24. Days are checked against the calendar, so 29 February is
  // good in 2024 and bad in 2023.
  const std::vector<Case> cases{
      {"2025-03-01T10:00:00Z", true},
      {"2025-03-01 10:00:00Z", true},
      {"2025-03-01t10:00:00.5+02:00", true},
      {"2024-02-29T00:00:00Z", true},
      {"2025-06-30T23:59:60Z", true},
      {"2025-03-01T10:00:00.123456789123-23:59", true},
      {"2025-03-01T10:00:00", false},
      {"2025-02-30T10:00:00Z", false},
      {"2023-02-29T10:00:00Z", false},
      {"2025-03-01T24:00:00Z", false},
      {"2025-03-01T10:60:00Z", false},
      {"2025-03-01T10:00:61Z", false},
      {"2025-13-01T10:00:00Z", false},
      {"2025-03-01T10:00:00.Z", false},
      {"2025-03-01T10:00:00+24:00", false},
      {"2025-03-01T10:00:00+0200", false},
      {"2025-03-01T10:00:00Zx", false},
      {"2025-03-01T10:00:00z", false},
      {"2025-3-01T10:00:00Z", false},
      {"2025-03-01X10:00:00Z", false},
      {"2025-03-01  10:00:00Z", false},
      {"", false},
  };
  for (const auto& c : cases) {
    // The second argument does not affect the parsing here; it is the field name that appears in
    // the error message.
    auto r = news::parse_news_time(c.text, "expires_at");
    EXPECT_EQ(r.has_value(), c.ok) << c.text;
    if (!r) {
      EXPECT_EQ(r.error().display(), "invalid argument: news expires_at must be an RFC 3339 timestamp");
    }
  }
}

TEST(NewsTime, ConvertsOffsetsFractionsAndLeapSeconds) {
  // Dereferences without a check, so it is meant only for texts that parse.
  auto t = [](const char* s) { return *news::parse_news_time(s, "published_at"); };
  EXPECT_EQ(t("1970-01-01T00:00:00Z"), (news::NewsInstant{0, 0}));
  EXPECT_EQ(t("2025-03-01T12:00:00+02:00"), t("2025-03-01T10:00:00Z"));
  // A negative offset is added back: 08:30 at -01:30 is 10:00 UTC, just as 12:00 at +02:00 is
  // above.
  EXPECT_EQ(t("2025-03-01T08:30:00-01:30"), t("2025-03-01T10:00:00Z"));
  EXPECT_EQ(t("2025-03-01T10:00:00.000000001Z").nanos, 1);
  // Fraction digits are scaled by their position, so .5 is 500000000 nanoseconds and not 5.
  EXPECT_EQ(t("2025-03-01T10:00:00.5Z").nanos, 500000000);
  // Times before 1970 count downwards, so the last second of 1969 is -1.
  EXPECT_EQ(t("1969-12-31T23:59:59Z").seconds, -1);
  // A leap second orders after every instant of second 59 and before the next minute.
  EXPECT_LT(t("2016-12-31T23:59:59.999999999Z"), t("2016-12-31T23:59:60Z"));
  // Even halfway through the leap second the instant is still earlier than midnight, so it is not
  // folded into the first second of the new year.
  EXPECT_LT(t("2016-12-31T23:59:60.5Z"), t("2017-01-01T00:00:00Z"));
  // 1500000000 nanoseconds split into 1 whole second and a rest of 500000000.
  EXPECT_EQ(news::news_instant(std::chrono::system_clock::time_point(std::chrono::nanoseconds(1500000000))),
            (news::NewsInstant{1, 500000000}));
}

TEST(NewsLinks, HostsFollowTheUrlStandard) {
  // The table below is written for this domain. If the configured names differ, the test stops
  // here instead of reporting a long list of misleading failures.
  ASSERT_EQ(news::news_link_domain(), "tamsel.example");
  ASSERT_EQ(news::news_feed_host(), "news.tamsel.example");
  struct Case {
    const char* url;
    bool allowed;
  };
  // Hosts are judged after URL parsing, not by searching the text. %74 decodes to t, U+3002 counts
  // as a dot, tabs and newlines vanish, and a backslash acts as a slash. So
  // "tamsel.example\@evil.example" has the host tamsel.example and is allowed, while
  // "evil.example\@tamsel.example" is not. A subdomain needs its dot, a final dot is refused, and
  // so are a user or password; an empty user part passes. 2130706433 and 0x7f.1 are both spellings
  // of 127.0.0.1. Ports end at 65535.
  const std::vector<Case> cases{
      {"https://tamsel.example/", true},
      {"https://TAMSEL.example/", true},
      {"https:tamsel.example/", true},
      {"https:\\\\tamsel.example/", true},
      {"https://%74amsel.example/", true},
      {"https://tamsel\u3002example/", true},
      {"https://tamsel.example\\@evil.example/", true},
      {"  https://tamsel.example/a b\x01", true},
      {"ht\ttps://tam\nsel.example/", true},
      {"HTTPS://www.docs.tamsel.example:8443/p?q#f", true},
      {"https://news.tamsel.example/x", true},
      {"https://@tamsel.example/", true},
      {"https://tamsel.example:65535/", true},
      {"https://tamsel.example:/", true},
      {"https://eviltamsel.example/", false},
      {"https://tamsel.example./", false},
      {"http://tamsel.example/", false},
      {"ftp://tamsel.example/", false},
      {"https://u@tamsel.example/", false},
      {"https://:p@tamsel.example/", false},
      {"https://evil.example\\@tamsel.example/", false},
      {"https://evil.example#@tamsel.example/", false},
      {"https://127.0.0.1/", false},
      {"https://0x7f.1/", false},
      {"https://2130706433/", false},
      {"https://[::1]/", false},
      {"https://tamsel.example:65536/", false},
      {"https://tamsel.example:8a/", false},
      {"https://tam%20sel.example/", false},
      {"https://tam^sel.example/", false},
      {"https://tamsel.example%2F/", false},
      {"https:///", false},
      {"https://u@/", false},
      {"tamsel.example/", false},
      {"//tamsel.example/", false},
      {"", false},
      {"https://tamsel.example.evil/", false},
      {"https://news.tamsel.example.evil/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(news::news_action_url_allowed(c.url), c.allowed) << c.url;
}

// Compares complete messages, so a change in wording or in the order of the checks fails here too.
TEST(NewsValidation, RulesAndMessages) {
  const std::string p = "invalid argument: ";
  struct Case {
    std::string name;
    NewsFeed feed;
    std::string expected;
  };
  std::vector<NewsEvent> hundred, hundred_one;
  // Events 1 to 100 go into the first list and only number 101 into the second. The insert below
  // puts the hundred in front, which keeps the sequences rising, so the count is the only rule
  // broken.
  for (uint64_t i = 1; i <= 101; ++i) (i <= 100 ? hundred : hundred_one).push_back(event("e" + std::to_string(i), i));
  hundred_one.insert(hundred_one.begin(), hundred.begin(), hundred.end());

  auto f = [](std::vector<NewsEvent> events) { return feed_of(std::move(events)); };
  auto e = event;
  // Works on a copy and returns it, so a case can change an event inside the table's initialiser.
  auto edit = [](NewsEvent ev, auto fn) {
    fn(ev);
    return ev;
  };
  // The id is invalid as well. Getting the version message shows that the schema version is
  // checked before the events.
  NewsFeed v2 = f({e("Bad_ID", 1)});
  v2.schema_version = 2;
  // Without events the only valid latest_sequence is 0, so 5 is refused.
  NewsFeed empty5 = f({});
  empty5.latest_sequence = 5;
  NewsFeed latest_low = f({e("a", 1), e("b", 2)});
  latest_low.latest_sequence = 1;

  // Limits come in pairs, the last good value next to the first bad one: ids of 80 and 81
  // characters, bodies of 4000 and 4001. The largest sequence is 9007199254740991, which is 2^53 -
  // 1. Text is counted in code points: 150 two-byte letters and 10 four-byte emoji are 340 bytes
  // but make a title of exactly 160. Blank means Unicode white space, so U+3000 with U+00A0 is
  // blank too.
  std::vector<Case> cases{
      {"valid single", f({e("a", 1)}), "ok"},
      {"schema 2 before events", v2, p + "unsupported news schema version 2"},
      {"100 events", f(hundred), "ok"},
      {"101 events", f(hundred_one), p + "news feed contains more than 100 events"},
      {"empty with 0", f({}), "ok"},
      {"empty with 5", empty5, p + "news latest_sequence must equal the highest event sequence"},
      {"latest not last", latest_low, p + "news latest_sequence must equal the highest event sequence"},
      {"id of 80", f({e(std::string(80, 'a'), 1)}), "ok"},
      {"id of 81", f({e(std::string(81, 'a'), 1)}), p + "invalid news event id " + std::string(81, 'a')},
      {"empty id", f({e("", 1)}), p + "invalid news event id "},
      {"capital", f({e("Launch-1", 1)}), p + "invalid news event id Launch-1"},
      {"underscore", f({e("launch_1", 1)}), p + "invalid news event id launch_1"},
      {"non-ASCII", f({e("lançamento", 1)}), p + "invalid news event id lançamento"},
      {"hyphens", f({e("-", 1), e("a--b", 2)}), "ok"},
      {"duplicate id", f({e("a", 1), e("a", 2)}), p + "duplicate news event id a"},
      {"sequence 0", f({e("a", 0)}), p + "news event sequences must be unique and strictly increasing"},
      {"3 then 3", f({e("a", 3), e("b", 3)}), p + "news event sequences must be unique and strictly increasing"},
      {"5 then 4", f({e("a", 5), e("b", 4)}), p + "news event sequences must be unique and strictly increasing"},
      {"largest", f({e("a", 9007199254740991ull)}), "ok"},
      {"past largest", f({e("a", 9007199254740992ull)}), p + "news event sequences must be unique and strictly increasing"},
      {"bad published", f({edit(e("a", 1), [](auto& x) { x.published_at = "2025-03-01T10:00:00"; })}),
       p + "news published_at must be an RFC 3339 timestamp"},
      {"bad expires", f({edit(e("a", 1), [](auto& x) { x.expires_at = "2025-02-30T10:00:00Z"; })}),
       p + "news expires_at must be an RFC 3339 timestamp"},
      {"expires equal", f({edit(e("a", 1), [](auto& x) { x.expires_at = "2025-03-01T12:00:00+02:00"; })}),
       p + "news event a expires before it is published"},
      {"expires earlier", f({edit(e("a", 1), [](auto& x) { x.expires_at = "2025-03-01T09:00:00Z"; })}),
       p + "news event a expires before it is published"},
      {"one nanosecond later", f({edit(e("a", 1), [](auto& x) {
         // Expiry is one nanosecond after publication, the smallest gap that passes. Equal
         // instants are refused, even when written with different offsets, as in "expires equal".
         x.published_at = "2025-03-01T10:00:00.999999999Z";
         x.expires_at = "2025-03-01T10:00:01Z";
       })}), "ok"},
      {"only de", f({edit(e("a", 1), [](auto& x) { x.translations = {{"de", {"T", "B", {}}}}; })}),
       p + "news event a must contain English and only supported locales"},
      {"en and pt", f({edit(e("a", 1), [](auto& x) { x.translations["pt"] = {"T", "B", {}}; })}),
       p + "news event a must contain English and only supported locales"},
      {"none", f({edit(e("a", 1), [](auto& x) { x.translations.clear(); })}),
       p + "news event a must contain English and only supported locales"},
      {"all six", f({edit(e("a", 1), [](auto& x) {
         // Uses the program's own locale list, so the case covers each locale that the list
         // contains.
         for (auto l : news::NEWS_LOCALES) x.translations[std::string(l)] = {"T", "B", {}};
       })}), "ok"},
      {"title of 160 any script", f({edit(e("a", 1), [&](auto& x) { x.translations["en"].title = repeat("ж", 150) + repeat("😀", 10); })}), "ok"},
      {"title of 161", f({edit(e("a", 1), [&](auto& x) { x.translations["en"].title = repeat("ж", 161); })}),
       p + "news event a has invalid translated content"},
      {"blank title", f({edit(e("a", 1), [](auto& x) { x.translations["en"].title = "   "; })}),
       p + "news event a has invalid translated content"},
      {"ideographic-space title", f({edit(e("a", 1), [](auto& x) { x.translations["en"].title = "\u3000\u00a0"; })}),
       p + "news event a has invalid translated content"},
      {"body of 4000", f({edit(e("a", 1), [](auto& x) { x.translations["en"].body = std::string(4000, 'b'); })}), "ok"},
      {"body of 4001", f({edit(e("a", 1), [](auto& x) { x.translations["en"].body = std::string(4001, 'b'); })}),
       p + "news event a has invalid translated content"},
      {"blank body in fr", f({edit(e("a", 1), [](auto& x) { x.translations["fr"] = {"T", "\n", {}}; })}),
       p + "news event a has invalid translated content"},
      {"label checked after content", f({edit(with_action(e("a", 1), "https://tamsel.example/"), [](auto& x) {
         // Both the title and the label are empty. The content message wins, so the text is
         // checked before the label.
         x.translations["en"].title = "";
         x.translations["en"].action_label = "";
       })}), p + "news event a has invalid translated content"},
      {"blank label", f({edit(with_action(e("a", 1), "https://tamsel.example/"), [](auto& x) { x.translations["en"].action_label = " "; })}),
       p + "news event a has an invalid action label"},
      {"label of 81", f({edit(with_action(e("a", 1), "https://tamsel.example/"), [](auto& x) { x.translations["en"].action_label = std::string(81, 'l'); })}),
       p + "news event a has an invalid action label"},
      {"subdomain link", f({with_action(e("a", 1), "https://a.b.c.tamsel.example/x")}), "ok"},
      {"suffix without dot", f({with_action(e("a", 1), "https://eviltamsel.example/")}), p + "news event a has an invalid action"},
      {"http link", f({with_action(e("a", 1), "http://tamsel.example/")}), p + "news event a has an invalid action"},
      {"user in link", f({with_action(e("a", 1), "https://u:p@tamsel.example/")}), p + "news event a has an invalid action"},
      {"unparsable link", f({with_action(e("a", 1), "not a url")}), p + "news event a has an invalid action"},
      {"translation without label", f({edit(with_action(e("a", 1), "https://tamsel.example/"), [](auto& x) {
         // Added after with_action has handed out labels, so "de" has none. A missing label counts
         // as an invalid action, whereas one that is blank or too long counts as an invalid label.
         x.translations["de"] = {"T", "B", {}};
       })}), p + "news event a has an invalid action"},
      {"label without action", f({edit(e("a", 1), [](auto& x) { x.translations["en"].action_label = "Go"; })}),
       p + "news event a has an action label without an action"},
      {"first failing event wins", f({e("a", 1), e("B", 2), e("a", 3)}), p + "invalid news event id B"},
  };
  // In the last case the second event has a bad id and the third repeats an id; the report names
  // the second, so events are checked in order.
  for (const auto& c : cases) EXPECT_EQ(validation(c.feed), c.expected) << c.name;
}

TEST(NewsReading, StrictJsonForm) {
  const std::string ok_event =
      R"({"id":"a","sequence":1,"published_at":"2025-03-01T10:00:00Z","severity":"info","translations":{"en":{"title":"T","body":"B"}}})";
  // The numbers are passed as text and pasted in unchanged, so spellings such as 1.0, 1e2 or -1
  // reach the reader exactly as written.
  auto doc = [](std::string schema, std::string events, std::string latest = "1") {
    return R"({"schema_version":)" + schema + R"(,"latest_sequence":)" + latest + R"(,"events":[)" + events + "]}";
  };
  // Replaces the first match only. The searched text has to occur in ok_event, because replace
  // throws when find returns npos.
  auto ev = [&](std::string from, std::string to) {
    std::string s = ok_event;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  struct Case {
    std::string name;
    std::string text;
    bool ok;
  };
  // Reading checks form, not rules: sequence 2^64 - 1 reads even though validation would refuse
  // it. Schema versions must fit in 32 bits and sequences in 64, written as plain integers. Null
  // is accepted for the optional keys and refused for the required ones. Unknown and repeated
  // record keys, arrays in place of objects and text after the document all fail.
  const std::vector<Case> cases{
      {"valid", doc("1", ok_event), true},
      {"valid with nulls for optionals", doc("1", ev(R"("severity")", R"("expires_at":null,"action":null,"severity")")), true},
      {"extra key in a translation", doc("1", ev(R"("body":"B")", R"("body":"B","note":1)")), false},
      {"extra key in an event", doc("1", ev(R"("id":"a")", R"("id":"a","x":null)")), false},
      {"extra key in the feed", R"({"schema_version":1,"latest_sequence":0,"events":[],"x":1})", false},
      {"extra key in an action", doc("1", ev(R"("severity")", R"("action":{"url":"https://tamsel.example/","x":1},"severity")")), false},
      {"duplicate record key", doc("1", ev(R"("id":"a")", R"("id":"a","id":"b")")), false},
      {"schema 1.0", doc("1.0", ok_event), false},
      {"schema 1e2", doc("1e2", ok_event), false},
      {"schema -1", doc("-1", ok_event), false},
      {"schema 4294967296", doc("4294967296", ok_event), false},
      {"schema 4294967295 reads", doc("4294967295", ok_event), true},
      {"sequence 2^64 - 1 reads", doc("1", ev(R"("sequence":1)", R"("sequence":18446744073709551615)")), true},
      {"sequence 2^64", doc("1", ev(R"("sequence":1)", R"("sequence":18446744073709551616)")), false},
      {"unlisted severity", doc("1", ev(R"("info")", R"("urgent")")), false},
      {"severity in capitals", doc("1", ev(R"("info")", R"("Info")")), false},
      {"null required key", doc("1", ev(R"("published_at":"2025-03-01T10:00:00Z")", R"("published_at":null)")), false},
      {"missing required key", doc("1", ev(R"("severity":"info",)", "")), false},
      {"null title", doc("1", ev(R"("title":"T")", R"("title":null)")), false},
      {"events as an object", R"({"schema_version":1,"latest_sequence":0,"events":{}})", false},
      {"feed as an array", R"([1,0,[]])", false},
      {"event as an array", doc("1", R"(["a",1,"2025-03-01T10:00:00Z",null,"info",{"en":{"title":"T","body":"B"}},null])"), false},
      {"trailing text", doc("1", ok_event) + " x", false},
      {"empty text", "", false},
  };
  for (const auto& c : cases) {
    auto r = news::read_news_feed(c.text);
    EXPECT_EQ(r.has_value(), c.ok) << c.name << ": " << (r ? "" : r.error().display());
    if (!r) {
      // Problems of form carry the json prefix, which sets them apart from the "invalid argument"
      // messages of validation.
      EXPECT_TRUE(r.error().display().starts_with("json: ")) << c.name;
    }
  }
  // Column 180 is the closing quote of the unknown key: the feed's head takes 50 characters and
  // the event takes 130 up to the end of "note".
  EXPECT_EQ(news::read_news_feed(doc("1", ev(R"("body":"B")", R"("body":"B","note":1)"))).error().display(),
            "json: unknown field `note`, expected one of `title`, `body`, `action_label` at line 1 column 180");
}

// Locales are map keys, so a second "en" replaces the first one completely, while a repeated key
// in a record is an error in the test above. The input also lists its keys out of order, which
// reading accepts.
TEST(NewsReading, RepeatedLocaleKeepsTheLaterAndWritingKeepsKeyOrder) {
  auto r = news::read_news_feed(
      R"({"events":[{"translations":{"en":{"body":"old","title":"T"},"de":{"title":"D","body":"d"},"en":{"title":"New","body":"new","action_label":"Go"}},)"
      R"("action":{"url":"https://tamsel.example/"},"severity":"critical","published_at":"2025-03-01T10:00:00Z","sequence":4,"id":"x"}],)"
      R"("latest_sequence":4,"schema_version":1})");
  ASSERT_TRUE(r) << r.error().display();
  // Stops the test if the event is missing, since the lines below index into the list.
  ASSERT_EQ(r->events.size(), 1u);
  EXPECT_EQ(r->events[0].translations.at("en").title, "New");
  EXPECT_EQ(r->events[0].severity, news::NewsSeverity::Critical);
  // Writing does not follow the input's order: fields come out in their fixed order and locales
  // sorted, with "de" before "en". The absent expires_at is left out and not written as null.
  EXPECT_EQ(json::write(json::encode(*r)),
            R"({"schema_version":1,"latest_sequence":4,"events":[{"id":"x","sequence":4,"published_at":"2025-03-01T10:00:00Z","severity":"critical",)"
            R"("translations":{"de":{"title":"D","body":"d"},"en":{"title":"New","body":"new","action_label":"Go"}},"action":{"url":"https://tamsel.example/"}}]})");
}
