/*
 * These tests drive check_news and acknowledge_news end to end, against a local TLS server and a
 * temporary config directory. The fixture's route forwards each request to a handler that a test
 * swaps in with serve or serve_feed; check() then runs a refresh, and the test compares the reply,
 * the state file, the log file and the captured error text. The mutex guards the handler and the
 * recorded paths, which the server's threads share with the test. Tests that call
 * timetext::set_clock put it back with nullptr at the end, because the clock outlives the fixture.
 * Two plain tests at the end cover path errors and the reply's JSON without a server.
 */
#include <gtest/gtest.h>

#include <optional>

#include "support/file_size_limit.h"
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <sstream>

#include "core/time_text.h"
#include "news/news.h"
#include "news/tls_server.h"
#include "support/file_bytes.h"
#include "support/temp_dir.h"

using namespace tamsel;
namespace tt = tamsel::testing;
using tt::get;
using tt::put;

namespace {

// The extra text goes in right after published_at, so it has to bring its own leading comma, as in
// ,"expires_at":"...". Nothing is escaped: arguments with quotes or backslashes would break the
// JSON.
std::string event_json(std::string id, uint64_t seq, std::string extra = "",
                       std::string published = "2025-01-01T00:00:00Z", std::string severity = "info") {
  return R"({"id":")" + id + R"(","sequence":)" + std::to_string(seq) + R"(,"published_at":")" + published +
         "\"" + extra + R"(,"severity":")" + severity + R"(","translations":{"en":{"title":"Title )" + id +
         R"(","body":"Body"}}})";
}

// latest_sequence is taken from the last pair, not from the highest, so callers list events in
// rising sequence order to get a valid feed. An empty list gives latest_sequence 0.
std::string feed_json(const std::vector<std::pair<std::string, uint64_t>>& events) {
  std::string s = R"({"schema_version":1,"latest_sequence":)" +
                  std::to_string(events.empty() ? 0 : events.back().second) + R"(,"events":[)";
  for (std::size_t i = 0; i < events.size(); ++i) s += (i ? "," : "") + event_json(events[i].first, events[i].second);
  return s + "]}";
}

const std::string kThree = feed_json({{"one", 1}, {"two", 2}, {"three", 3}});

// A feed padded with trailing blanks to exactly `size` bytes.
std::string feed_of_size(std::size_t size) {
  std::string s = kThree;
  // Blanks after the JSON value are legal, so the padded text still reads as the same three
  // events. A size below the length of kThree would cut the feed instead of padding it.
  s.resize(size, ' ');
  return s;
}

// Keeps the order of the reply, so comparing against a list checks the order of the events as well
// as which ones are shown.
std::vector<std::string> ids(const news::NewsReply& r) {
  std::vector<std::string> out;
  for (const auto& e : r.events) out.push_back(e.id);
  return out;
}

std::string mode_of(const std::filesystem::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  char buf[8];
  // The mask drops the file type bits and %o prints no leading zero, so a file with mode 0600
  // gives "600". The struct starts zeroed, which makes a path that cannot be read come out as "0".
  std::snprintf(buf, sizeof buf, "%o", st.st_mode & 0777);
  return buf;
}

// Holds one server, one config directory and one lock per test. Requests are handled on the
// server's threads, so what the route touches is either atomic or taken under the mutex.
class NewsCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // One catch-all route serves every path, so tests can change behaviour while the server runs
    // without registering routes again.
    server.http().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      int now = ++in_flight;
      int seen = max_in_flight.load();
      // Raises the peak without losing a concurrent update: a failed exchange reloads seen, and
      // the loop ends once the stored peak is at least now. With now 2 and a peak of 1, it stores
      // 2.
      while (now > seen && !max_in_flight.compare_exchange_weak(seen, now)) {}
      {
        std::lock_guard l(mutex);
        paths.push_back(req.path);
      }
      std::function<void(const httplib::Request&, httplib::Response&)> h;
      {
        // The handler is copied under the mutex but called after its release, so a handler that
        // sleeps or waits does not block serve or other requests.
        std::lock_guard l(mutex);
        h = handler;
      }
      h(req, res);
      --in_flight;
    });
    server.start();
    // The directory is only named here, not created. A command has to create it on first use,
    // which the first test checks.
    ctx.config_dir = [this]() -> AppResult<std::filesystem::path> { return dir.path() / "config"; };
    ctx.fetch.url = server.url("/news/v1/feed.json");
    // The server's certificate is accepted because the client is told to use this test authority.
    ctx.fetch.ca_file = (tt::test_certs() / "ca.pem").string();
    ctx.fetch.timeout = std::chrono::milliseconds(3000);
    ctx.errors = &errors;
  }
  // Requests that arrive later get the new handler; one already being answered goes on with the
  // copy it took.
  void serve(std::function<void(const httplib::Request&, httplib::Response&)> h) {
    std::lock_guard l(mutex);
    handler = std::move(h);
  }
  void serve_feed(std::string body) {
    // The body is captured by value because the handler runs on another thread, after this call
    // has returned.
    serve([body](const httplib::Request&, httplib::Response& res) { res.set_content(body, "application/json"); });
  }
  // An error is recorded as a test failure and turned into an empty reply, so the rest of the test
  // still runs. Tests that expect an error call check_news directly.
  news::NewsReply check() {
    auto r = news::check_news(ctx, lock);
    EXPECT_TRUE(r) << r.error().display();
    return r ? *r : news::NewsReply{};
  }
  std::filesystem::path state_file() const { return dir.path() / "config" / "news-state.json"; }
  std::filesystem::path log_file() const { return dir.path() / "config" / std::string(news::kNewsRefreshLog); }
  // Empties the stream as it reads, so the next call returns only what was printed since.
  std::string take_errors() {
    std::string s = errors.str();
    errors.str("");
    return s;
  }

  tt::TempDir dir;
  tt::TlsServer server;
  std::mutex mutex;
  std::function<void(const httplib::Request&, httplib::Response&)> handler;
  std::vector<std::string> paths;
  // in_flight counts the handlers running now, and max_in_flight keeps the highest count seen. The
  // peak is what shows whether two fetches ever overlapped.
  std::atomic<int> in_flight{0}, max_in_flight{0};
  std::ostringstream errors;
  news::NewsContext ctx;
  news::NewsLock lock;
};

}  // namespace

// With neither a server nor a cache the check still succeeds: the reply is empty and marked stale,
// and the failure shows up only as one error line.
TEST_F(NewsCommands, FirstStartUnreachableRepliesStaleAndWritesNothing) {
  server.stop();
  auto r = check();
  EXPECT_EQ(news::write_news_reply(r), R"({"events":[],"stale":true})");
  std::string line = take_errors();
  EXPECT_TRUE(line.starts_with("[tamsel] news refresh failed: http: ")) << line;
  EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "config"));
  // A failed refresh must not create a state file. With no cached feed no id is known, so the
  // acknowledgement below is refused.
  EXPECT_FALSE(std::filesystem::exists(state_file()));
  auto ack = news::acknowledge_news(ctx, lock, "one");
  EXPECT_EQ(ack.error().display(), "invalid argument: unknown news event one");
}

TEST_F(NewsCommands, AFailedRefreshIsLoggedQuietlyOnceADayAtMost) {
  server.stop();
  // 2024-05-01 at noon UTC: the same local day a minute later, the next one a day later.
  const auto noon = timetext::SystemTime(std::chrono::seconds(1714564800));
  // Offsets count from noon on the first day, not from the previous step. The step at 24 hours is
  // the first failure of the second day, so it is logged again.
  struct Step {
    std::chrono::seconds after;
    bool logged;
  };
  const Step steps[] = {{std::chrono::seconds(0), true},
                        {std::chrono::seconds(60), false},
                        {std::chrono::seconds(90), false},
                        {std::chrono::hours(24), true},
                        {std::chrono::hours(24) + std::chrono::seconds(60), false}};
  std::string last_log;
  for (const auto& step : steps) {
    timetext::set_clock([t = noon + step.after] { return t; });
    // Read under the same frozen clock that the check uses, so it can be compared with the
    // timestamp at the start of the log line.
    const std::string when = timetext::now_local_text();
    EXPECT_TRUE(check().stale);
    const std::string line = take_errors();
    const std::string log = get(log_file());
    if (step.logged) {
      EXPECT_TRUE(line.starts_with("[tamsel] news refresh failed: http: ")) << when << ": " << line;
      EXPECT_TRUE(log.starts_with(when + " news refresh failed: http: ")) << when << ": " << log;
      // The log has one line on the second day too, so a new day's failure replaces the old entry
      // instead of being added to it.
      EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
      EXPECT_EQ(mode_of(log_file()), "600");
    } else {
      // A repeat on the same day prints nothing and leaves the log byte for byte as the last
      // logged step wrote it.
      EXPECT_EQ(line, "") << when;
      EXPECT_EQ(log, last_log) << when;
    }
    last_log = log;
  }
  // The program's own context prints nothing on standard error.
  ctx.errors = nullptr;
  // A failure has already been logged for this clock's day. Removing the log makes the next one
  // the day's first again, so the silence below comes from the null stream and not from the daily
  // limit.
  std::filesystem::remove(log_file());
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(check().stale);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(std::filesystem::exists(log_file()));
  // Later tests in the same process would otherwise run with the clock stuck at this date.
  timetext::set_clock(nullptr);
}

TEST_F(NewsCommands, ValidFeedIsCachedInThePrettyFormWithMode0600) {
  serve_feed(feed_json({{"one", 1}}));
  auto r = check();
  EXPECT_FALSE(r.stale);
  EXPECT_EQ(ids(r), std::vector<std::string>{"one"});
  EXPECT_EQ(take_errors(), "");
  // The whole text is compared, so indentation and key order count, as do the missing final
  // newline and the omission of the unset expires_at and action.
  EXPECT_EQ(get(state_file()),
            "{\n"
            "  \"schema_version\": 1,\n"
            "  \"last_acknowledged_sequence\": 0,\n"
            "  \"cached_feed\": {\n"
            "    \"schema_version\": 1,\n"
            "    \"latest_sequence\": 1,\n"
            "    \"events\": [\n"
            "      {\n"
            "        \"id\": \"one\",\n"
            "        \"sequence\": 1,\n"
            "        \"published_at\": \"2025-01-01T00:00:00Z\",\n"
            "        \"severity\": \"info\",\n"
            "        \"translations\": {\n"
            "          \"en\": {\n"
            "            \"title\": \"Title one\",\n"
            "            \"body\": \"Body\"\n"
            "          }\n"
            "        }\n"
            "      }\n"
            "    ]\n"
            "  }\n"
            "}");
  EXPECT_EQ(mode_of(state_file()), "600");
  // The temporary file beside the target must be gone once the save is complete.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "config" / "news-state.json.tmp"));
  EXPECT_EQ(paths, std::vector<std::string>{"/news/v1/feed.json"});
}

TEST_F(NewsCommands, BodySizeLimitAnnouncedAndChunked) {
  const std::string too_big = "[tamsel] news refresh failed: invalid argument: news feed exceeds 256 KiB\n";
  struct Case {
    std::size_t size;
    bool chunked;
  };
  // 256 KiB is 262144 bytes: that size is still accepted and one byte more is refused. An
  // announced body states its length up front, while a chunked one does not, so its size is known
  // only as the bytes arrive.
  for (Case c : {Case{262144, false}, Case{262145, false}, Case{262144, true}, Case{262145, true}}) {
    // A file left by an earlier accepted case would hide whether the refused case wrote one.
    std::filesystem::remove(state_file());
    std::filesystem::remove(log_file());  // each case's failure is the day's first
    std::string body = feed_of_size(c.size);
    if (c.chunked) {
      serve([body](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/json", [body](size_t offset, httplib::DataSink& sink) {
          if (offset < body.size()) sink.write(body.data() + offset, std::min<size_t>(16384, body.size() - offset));
          // Ends the body with the last block. For 262144 bytes that is the call at offset 245760;
          // 262145 bytes need one more call at offset 262144, which sends a single byte.
          if (offset + 16384 >= body.size()) sink.done();
          return true;
        });
      });
    } else {
      serve_feed(body);
    }
    auto r = check();
    std::string what = std::to_string(c.size) + (c.chunked ? " chunked" : " announced");
    if (c.size == 262144) {
      EXPECT_FALSE(r.stale) << what;
      EXPECT_EQ(r.events.size(), 3u) << what;
      EXPECT_EQ(take_errors(), "") << what;
    } else {
      EXPECT_TRUE(r.stale) << what;
      EXPECT_EQ(take_errors(), too_big) << what;
      EXPECT_FALSE(std::filesystem::exists(state_file())) << what;
    }
  }
}

// Each kind of failure, from HTTP status through JSON form to feed rules, must give the cached
// events with stale set and leave the cache file alone.
TEST_F(NewsCommands, FailedRefreshesReplyFromTheCache) {
  serve_feed(kThree);
  check();
  const std::string cached = get(state_file());
  struct Case {
    std::string name;
    std::function<void(const httplib::Request&, httplib::Response&)> handler;
    std::string error_start;
  };
  auto status = [](int code) {
    return [code](const httplib::Request&, httplib::Response& res) {
      res.status = code;
      // Responses with status 204 and 304 carry no body. They are not reported as HTTP errors but
      // reach the JSON reader as empty text, which is why their cases expect an EOF message.
      if (code != 204 && code != 304) res.set_content("{}", "application/json");
    };
  };
  // Only the start of each message is compared. The status messages contain the server's port,
  // which differs between runs, so their expected text stops just before it.
  const std::vector<Case> cases{
      {"404", status(404), "http: HTTP status 404 Not Found for url (https://127.0.0.1:"},
      {"503", status(503), "http: HTTP status 503 Service Unavailable for url (https://127.0.0.1:"},
      {"204", status(204), "json: EOF while parsing"},
      {"304", status(304), "json: EOF while parsing"},
      {"not JSON", [](auto&, auto& res) { res.set_content("<html>", "text/html"); }, "json: "},
      {"extra key", [](auto&, auto& res) { res.set_content(R"({"schema_version":1,"latest_sequence":0,"events":[],"x":0})", "application/json"); }, "json: unknown field `x`"},
      {"rule broken", [](auto&, auto& res) { res.set_content(feed_json({{"Bad", 1}}), "application/json"); }, "invalid argument: invalid news event id Bad"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(log_file());  // each case's failure is the day's first
    serve(c.handler);
    auto r = check();
    EXPECT_TRUE(r.stale) << c.name;
    EXPECT_EQ(ids(r), (std::vector<std::string>{"one", "two", "three"})) << c.name;
    std::string line = take_errors();
    EXPECT_TRUE(line.starts_with("[tamsel] news refresh failed: " + c.error_start)) << c.name << ": " << line;
    // Comparing the bytes shows that a failed refresh neither drops the cached feed nor changes
    // it.
    EXPECT_EQ(get(state_file()), cached) << c.name;
  }
}

TEST_F(NewsCommands, RedirectsOnlyToHttpsAndAtMostTen) {
  std::string http_target = "http://127.0.0.1:" + std::to_string(server.port()) + "/r/0";
  // A path /r/n redirects to /r/(n-1) until /r/0 serves the feed, so n is the number of redirects.
  // /r/10 needs ten and succeeds; /r/11 needs an eleventh and fails.
  serve([http_target](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/to-http") return res.set_redirect(http_target);
    if (req.path.starts_with("/r/")) {
      int n = std::stoi(req.path.substr(3));
      if (n > 0) return res.set_redirect("/r/" + std::to_string(n - 1));
    }
    res.set_content(kThree, "application/json");
  });
  struct Case {
    std::string path;
    bool stale;
  };
  for (const Case& c : {Case{"/r/10", false}, Case{"/r/11", true}, Case{"/to-http", true}}) {
    std::filesystem::remove(log_file());  // each case's failure is the day's first
    ctx.fetch.url = server.url(c.path);
    auto r = check();
    EXPECT_EQ(r.stale, c.stale) << c.path;
    std::string line = take_errors();
    EXPECT_EQ(line.starts_with("[tamsel] news refresh failed: http: "), c.stale) << c.path << ": " << line;
  }
  std::lock_guard l(mutex);
  // The single hit comes from the /r/10 chain. The /r/11 chain is given up after reaching /r/1,
  // and the redirect to http is refused before a request is made.
  EXPECT_EQ(std::count(paths.begin(), paths.end(), "/r/0"), 1) << "the http address was never fetched";
}

TEST_F(NewsCommands, CertificatesAreVerified) {
  for (std::string cert : {"wrongname", "stranger"}) {
    std::filesystem::remove(log_file());  // each case's failure is the day's first
    // This second server offers a valid feed, so its certificate is the only reason for the check
    // to fail.
    tt::TlsServer other(cert);
    other.http().Get(".*", [](auto&, httplib::Response& res) { res.set_content(kThree, "application/json"); });
    other.start();
    ctx.fetch.url = other.url("/news/v1/feed.json");
    auto r = check();
    EXPECT_TRUE(r.stale) << cert;
    EXPECT_TRUE(take_errors().starts_with("[tamsel] news refresh failed: http: ")) << cert;
  }
  // The name in the address must match as well: "localhost" is in the certificate.
  serve_feed(kThree);
  ctx.fetch.url = server.url("/news/v1/feed.json", "localhost");
  EXPECT_FALSE(check().stale);
}

TEST_F(NewsCommands, StalledServerTimesOut) {
  // The server's handler may still be finishing after the test's body has returned, so
  // what it waits on is shared with it rather than kept on the test's stack.
  struct Stall {
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
  };
  auto stall = std::make_shared<Stall>();
  serve([stall](auto&, httplib::Response& res) {
    {
      std::unique_lock lock(stall->m);
      // The wait outlasts the client's 300 ms timeout but is bounded, so the handler finishes even
      // without a wake-up. The predicate also covers a release set before the wait begins.
      stall->cv.wait_for(lock, std::chrono::milliseconds(1000), [&] { return stall->release; });
    }
    res.set_content(kThree, "application/json");
  });
  ctx.fetch.timeout = std::chrono::milliseconds(300);
  auto start = std::chrono::steady_clock::now();
  auto r = check();
  auto took = std::chrono::steady_clock::now() - start;
  {
    std::lock_guard lock(stall->m);
    // Set under the same mutex that the waiting handler uses, so the notification cannot fall
    // between its test of the flag and its sleep.
    stall->release = true;
  }
  stall->cv.notify_all();
  EXPECT_TRUE(r.stale);
  // A loose bound: far enough above 300 ms for a slow machine, yet under the fixture's usual 3000
  // ms timeout.
  EXPECT_LT(took, std::chrono::milliseconds(2500));
  EXPECT_TRUE(take_errors().starts_with("[tamsel] news refresh failed: http: Timeout was reached"));
}

// Both threads use the same context and the same lock. The handler's 150 ms pause makes
// overlapping requests show up as a peak of 2.
TEST_F(NewsCommands, TwoChecksAtOnceFetchOneAfterTheOther) {
  serve([](auto&, httplib::Response& res) {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    res.set_content(kThree, "application/json");
  });
  AppResult<news::NewsReply> a, b;
  std::thread t1([&] { a = news::check_news(ctx, lock); });
  std::thread t2([&] { b = news::check_news(ctx, lock); });
  t1.join();
  t2.join();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->events.size(), 3u);
  EXPECT_EQ(b->events.size(), 3u);
  // Two requests mean that the second check fetches for itself after waiting, instead of taking
  // over the first one's result. A peak of 1 shows that they did not overlap.
  EXPECT_EQ(paths.size(), 2u);
  EXPECT_EQ(max_in_flight.load(), 1);
}

TEST_F(NewsCommands, AcknowledgementsMoveTheMarkUpOnly) {
  // Sequence order differs from publication order; "later" is published in the future,
  // "gone" has expired.
  const std::string feed =
      R"({"schema_version":1,"latest_sequence":9,"events":[)" + event_json("a", 2) + "," +
      event_json("b", 5) + "," + event_json("c", 7, "", "2025-06-01T00:00:00Z") + "," +
      event_json("gone", 8, R"(,"expires_at":"2025-05-01T00:00:00Z")") + "," +
      event_json("later", 9, "", "2025-07-01T00:00:00Z") + "]}";
  // The clock stands at 15 June 2025: a, b and c are published, gone expired on 1 May, and later
  // is due on 1 July.
  timetext::set_clock([] { return std::chrono::sys_days(std::chrono::year{2025} / 6 / 15) + std::chrono::hours(0); });
  serve_feed(feed);
  EXPECT_EQ(ids(check()), (std::vector<std::string>{"a", "b", "c"}));
  // Reads the mark back from disk each time, so the checks are about what was saved and not only
  // about the reply.
  auto mark = [&] { return news::load_news_state(state_file()).last_acknowledged_sequence; };

  auto r = news::acknowledge_news(ctx, lock, "c");
  ASSERT_TRUE(r);
  // The mark is now 7, which hides a (2), b (5) and c (7) together, although only c was named.
  EXPECT_EQ(ids(*r), std::vector<std::string>{});
  EXPECT_FALSE(r->stale);
  EXPECT_EQ(mark(), 7u);

  // Lower: the mark stays, the file is written all the same.
  std::filesystem::remove(state_file());
  // The added newline is a marker: the program writes the file without one, so its disappearance
  // below proves a rewrite even though the mark is unchanged.
  put(state_file(), news::write_news_state({1, 7, news::read_news_feed(feed).value()}) + "\n");
  r = news::acknowledge_news(ctx, lock, "a");
  ASSERT_TRUE(r);
  EXPECT_EQ(mark(), 7u);
  EXPECT_FALSE(get(state_file()).ends_with("\n"));

  // Expired and unpublished events still raise it.
  EXPECT_TRUE(news::acknowledge_news(ctx, lock, "gone"));
  EXPECT_EQ(mark(), 8u);
  EXPECT_TRUE(news::acknowledge_news(ctx, lock, "later"));
  EXPECT_EQ(mark(), 9u);

  // Unknown ids (exact match only) change nothing.
  const std::string before = get(state_file());
  // The ids differ from "a" by letter case or a leading blank, or are empty, so lookup neither
  // folds case nor trims.
  for (std::string id : {"x", "A", " a", ""}) {
    auto bad = news::acknowledge_news(ctx, lock, id);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().display(), "invalid argument: unknown news event " + id);
  }
  EXPECT_EQ(get(state_file()), before);

  // Once published, an event is visible from that instant on; at its expiry it is gone.
  std::filesystem::remove(state_file());
  // Removing the state file put the mark back to 0; at 9 it would hide all the events. The clock
  // is one nanosecond before later is published.
  timetext::set_clock([] { return std::chrono::sys_days(std::chrono::year{2025} / 7 / 1) - std::chrono::nanoseconds(1); });
  EXPECT_EQ(ids(check()), (std::vector<std::string>{"a", "b", "c"}));
  timetext::set_clock([] { return std::chrono::sys_days(std::chrono::year{2025} / 7 / 1); });
  EXPECT_EQ(ids(check()), (std::vector<std::string>{"a", "b", "c", "later"}));
  // On 30 April gone has not expired yet, while c and later are still unpublished. At 00:00 on 1
  // May, the exact expiry instant, gone disappears.
  timetext::set_clock([] { return std::chrono::sys_days(std::chrono::year{2025} / 4 / 30); });
  EXPECT_EQ(ids(check()), (std::vector<std::string>{"a", "b", "gone"}));
  timetext::set_clock([] { return std::chrono::sys_days(std::chrono::year{2025} / 5 / 1); });
  EXPECT_EQ(ids(check()), (std::vector<std::string>{"a", "b"}));
  timetext::set_clock(nullptr);
}

TEST_F(NewsCommands, UnusableStateFilesActAsDefaultUntilTheNextSuccess) {
  const std::string feed = R"({"schema_version":1,"latest_sequence":1,"events":[)" + event_json("a", 1) + "]}";
  const std::string good = R"({"schema_version":1,"last_acknowledged_sequence":0,"cached_feed":)" + feed + "}";
  struct Case {
    std::string name;
    std::string text;
  };
  // Several cases carry a mark of 3 yet must load as the default, so nothing is rescued from a
  // file that fails to read. A cached feed with missing keys spoils the whole file in the same
  // way.
  const std::vector<Case> cases{
      {"schema 2", R"({"schema_version":2,"last_acknowledged_sequence":3,"cached_feed":)" + feed + "}"},
      {"extra member", R"({"schema_version":1,"last_acknowledged_sequence":3,"cached_feed":null,"x":1})"},
      {"mark missing", R"({"schema_version":1,"cached_feed":)" + feed + "}"},
      {"blank", "  \n"},
      {"malformed", "{"},
      {"text after", good + "x"},
      {"feed unreadable", R"({"schema_version":1,"last_acknowledged_sequence":0,"cached_feed":{"schema_version":1}})"},
  };
  // Refreshes have to fail throughout the loop, since a successful one would replace the file
  // under test.
  serve([](auto&, httplib::Response& res) { res.status = 503; });
  for (const auto& c : cases) {
    put(state_file(), c.text);
    EXPECT_EQ(news::load_news_state(state_file()), news::NewsStateFile{}) << c.name;
    EXPECT_FALSE(news::acknowledge_news(ctx, lock, "a")) << c.name;
    EXPECT_TRUE(check().stale) << c.name;
    take_errors();
    // Neither the refused acknowledgement nor the failed refresh may overwrite the unusable file.
    EXPECT_EQ(get(state_file()), c.text) << c.name;
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "config" / "news-state.bak")) << c.name;
  }
  // The next successful refresh replaces it (with the default mark).
  serve_feed(feed);
  EXPECT_EQ(ids(check()), std::vector<std::string>{"a"});
  EXPECT_EQ(news::load_news_state(state_file()).last_acknowledged_sequence, 0u);

  // A cached feed that no longer validates is dropped; the mark stays.
  put(state_file(), R"({"schema_version":1,"last_acknowledged_sequence":4,"cached_feed":)" +
                        feed_json({{"a", 1}, {"Z", 2}}) + "}");
  // The id "Z" breaks the rule against capitals. The feed reads but does not validate, so all of
  // it goes, including the valid event "a", while the mark of 4 is kept.
  auto state = news::load_news_state(state_file());
  EXPECT_EQ(state.last_acknowledged_sequence, 4u);
  EXPECT_FALSE(state.cached_feed);
  // A missing or null cached feed is fine.
  put(state_file(), R"({"last_acknowledged_sequence":4,"schema_version":1})");
  EXPECT_EQ(news::load_news_state(state_file()).last_acknowledged_sequence, 4u);
}

// The shown events follow the newest feed and the mark survives refreshes. After "one" is
// acknowledged the mark is 1, so "zero" with sequence 1 is hidden although its id was never
// acknowledged.
TEST_F(NewsCommands, FeedDroppingAnAnnouncementRemovesIt) {
  serve_feed(kThree);
  check();
  ASSERT_TRUE(news::acknowledge_news(ctx, lock, "one"));
  serve_feed(feed_json({{"two", 2}}));
  EXPECT_EQ(ids(check()), std::vector<std::string>{"two"});
  serve_feed(feed_json({{"zero", 1}}));
  EXPECT_EQ(ids(check()), std::vector<std::string>{});
}

TEST(NewsState, PathAndSaveFailures) {
  tt::TempDir dir;
  put(dir.path() / "file", "x");
  // "file" is a regular file, so a directory below it cannot be created and the path lookup
  // reports an Io error.
  news::ConfigDir under_file = [&]() -> AppResult<std::filesystem::path> { return dir.path() / "file" / "cfg"; };
  auto p = news::news_state_path(under_file);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().kind(), AppError::Kind::Io);
  news::ConfigDir unresolved = []() -> AppResult<std::filesystem::path> {
    return fail(AppError::other("could not resolve app config dir: no home"));
  };
  news::NewsContext ctx{unresolved, {}, nullptr};
  news::NewsLock lock;
  EXPECT_EQ(news::check_news(ctx, lock).error().display(), "other: could not resolve app config dir: no home");
  EXPECT_EQ(news::acknowledge_news(ctx, lock, "a").error().display(), "other: could not resolve app config dir: no home");
  // The lock was released on each of those paths.
  lock.lock();
  lock.unlock();
  // A directory in the way of the file: the save fails with Io.
  std::filesystem::create_directories(dir.path() / "news-state.json" / "x");
  // The target name is taken by a directory that is not empty, so the finished file cannot be
  // moved into its place.
  auto saved = news::save_news_state(dir.path() / "news-state.json", {});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind(), AppError::Kind::Io);
}

TEST(NewsState, ReplyIsCompactInFieldOrder) {
  news::NewsEvent e;
  e.id = "a";
  e.sequence = 1;
  // The lower-case t, the trailing zero and the offset must come out as they went in: the reply
  // carries the original text, not a normalised time.
  e.published_at = "2025-03-01t10:00:00.50+02:00";
  e.expires_at = "2026-03-01T10:00:00Z";
  e.severity = news::NewsSeverity::Important;
  e.translations["uk"] = {"Т", "Б", "Дія"};
  e.translations["en"] = {"T", "B\nC", "Go"};
  e.action = news::NewsAction{"https://tamsel.example/"};
  EXPECT_EQ(news::write_news_reply({{e}, false}),
            R"({"events":[{"id":"a","sequence":1,"published_at":"2025-03-01t10:00:00.50+02:00","expires_at":"2026-03-01T10:00:00Z",)"
            R"("severity":"important","translations":{"en":{"title":"T","body":"B\nC","action_label":"Go"},"uk":{"title":"Т","body":"Б","action_label":"Дія"}},)"
            R"("action":{"url":"https://tamsel.example/"}}],"stale":false})");
}

TEST_F(NewsCommands, SaveFailuresFailTheCommandWithoutALine) {
  serve_feed(kThree);
  check();
  const std::string before = get(state_file());
  // Writes that cannot finish: the safe write fails.
  std::optional<tamsel::testing::FileSizeLimit> limit(std::in_place, 8);
  // Both commands run while the size limit is in force, so the fetch succeeds and only the save
  // can fail.
  auto r = news::check_news(ctx, lock);
  auto a = news::acknowledge_news(ctx, lock, "two");
  // Lifted before the first assertion, since a failed ASSERT returns at once and the test's own
  // output should not meet the limit.
  limit.reset();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), AppError::Kind::Io);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().kind(), AppError::Kind::Io);
  // A failed save is returned as the command's error, unlike a failed refresh, which gives a stale
  // reply and a line. The old state file stays whole.
  EXPECT_EQ(take_errors(), "");
  EXPECT_EQ(get(state_file()), before);
  // The lock was released on those paths.
  EXPECT_TRUE(news::acknowledge_news(ctx, lock, "two"));
}
