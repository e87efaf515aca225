// Requests sent over loopback to the scripted fixture server.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

#include "models/conversation.h"
#include "models/models.h"
#include "support/child_peak.h"
#include "support/fixture_server.h"

namespace tamsel::models {
namespace {

using namespace std::chrono_literals;
using testing::FixtureServer;
using testing::Script;
using testing::stream_script;

HttpClient client(HttpLimits limits = {}) {
  // Default limits apply unless a test passes its own, as the limit tests do with one second.
  auto c = model_http_client(limits);
  EXPECT_TRUE(c.has_value());
  return *c;
}

// The request as the server saw it, in the goldens' form, without the headers that the
// HTTP library adds itself.
std::string seen(const testing::RecordedRequest& r) {
  // The request line is cut at its first and last space, which drops the protocol version: "POST
  // /v1/x HTTP/1.1" gives "POST" and "/v1/x".
  std::string method = r.request_line.substr(0, r.request_line.find(' '));
  std::string target = r.request_line.substr(method.size() + 1);
  target = target.substr(0, target.rfind(' '));
  std::string out = method + " " + target + "\n";
  for (const auto& [k, v] : r.headers) {
    // The lower-case copy serves the comparison alone; the output keeps the name as it was
    // recorded. The cast to unsigned char is needed because tolower is undefined for negative
    // values, which a plain char can hold.
    std::string lower = k;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "host" || lower == "accept" || lower == "content-length") continue;
    out += k + ": " + v + "\n";
  }
  return out + "\n" + r.body + "\n";
}

// Sends a plain and a tool request for each of five services, ten in all, to one server, and
// compares what arrived with the golden files. That ties the goldens to the bytes on the wire and
// not just to the request objects.
TEST(Http, RequestsOnTheWireEqualTheGoldens) {
  FixtureServer server(stream_script({"data: {\"type\":\"message_stop\"}\n\n"}));
  ApiHosts hosts;
  hosts.anthropic = hosts.openai = hosts.gemini = hosts.groq = hosts.cohere = server.base_url();
  std::size_t n = 0;
  for (const char* id : {"anthropic", "openai", "gemini", "groq", "cohere"}) {
    auto p = provider_for(id, hosts);
    ASSERT_TRUE(p.has_value());
    for (bool tool : {false, true}) {
      ProviderRequest r = tool ? *(*p)->build_tool_request("model-x", "key-1", "You are Veyra.",
                                                           test::shared_conversation())
                               : (*p)->build_request("model-x", "key-1", "You are Veyra.", "Summarise.");
      auto response = send_and_check(client(), r, id, ErrorTemplate::Chat);
      ASSERT_TRUE(response.has_value()) << response.error().display();
      // The server is shared by the whole loop, so n counts requests across services. Waiting for
      // the nth makes sure that back() below is the request just sent.
      ASSERT_TRUE(server.wait_for_requests(++n));
      std::string golden = test::read_golden(std::string(id) + (tool ? "_tool" : "_plain"));
      // The golden names the real host; on the wire the path and query stay.
      std::string path_line = golden.substr(0, golden.find('\n'));
      std::string url = path_line.substr(5);
      std::string rest = url.substr(url.find('/', 8));
      golden = "POST " + rest + golden.substr(golden.find('\n'));
      EXPECT_EQ(seen(server.requests().back()), golden) << id << tool;
    }
  }
  // libcurl adds no header of its own between ours, and no "Expect".
  auto names = server.requests().front().header_names();
  // The front request is the plain one for anthropic, first in the loop. The comparison covers
  // order as well as presence.
  EXPECT_EQ(names, (std::vector<std::string>{"host", "accept", "x-api-key", "anthropic-version",
                                             "content-type", "content-length"}));
}

// The first request names no content type, so the JSON one is added after the caller's headers.
// The second names it in capitals, which must count as the same header: its value is kept and the
// total stays at six instead of seven.
TEST(Http, ContentTypeAddedOnlyWhenNoHeaderNamesOne) {
  FixtureServer server(stream_script({}));
  ProviderRequest r{server.base_url() + "/x", {{"Authorization", "Bearer k"}, {"X-Empty", ""}},
                    json::Value::object()};
  ASSERT_TRUE(send_and_check(client(), r, "p", ErrorTemplate::Chat).has_value());
  r.headers.emplace_back("CONTENT-TYPE", "application/json; charset=utf-8");
  ASSERT_TRUE(send_and_check(client(), r, "p", ErrorTemplate::Chat).has_value());
  ASSERT_TRUE(server.wait_for_requests(2));
  auto reqs = server.requests();
  EXPECT_EQ(reqs[0].header_names(), (std::vector<std::string>{"host", "accept", "authorization",
                                                               "x-empty", "content-type",
                                                               "content-length"}));
  EXPECT_EQ(reqs[0].header("content-type"), "application/json");
  // A header with an empty value must still be sent. libcurl takes a plain "Name:" line as an
  // order to remove that header, so an empty one needs its own form.
  EXPECT_EQ(reqs[0].header("x-empty"), "");
  EXPECT_EQ(reqs[0].body, "{}");
  EXPECT_EQ(reqs[1].header("content-type"), "application/json; charset=utf-8");
  EXPECT_EQ(reqs[1].header_names().size(), 6u);
}

// The words after the status come from the code and not from the server's reason: 503 sent as
// "Whatever" still reads "Service Unavailable", and 560, which has no standard name, reads
// "<unknown status code>". The template changes just the words between the service name and the
// status.
TEST(Http, FailedStatusUsesTheCallersTemplate) {
  struct Case {
    int status;
    const char* reason;
    ErrorTemplate wording;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {503, "Service Unavailable", ErrorTemplate::Chat,
       "api error: anthropic api 503 Service Unavailable: overloaded"},
      {503, "Whatever", ErrorTemplate::Extract,
       "api error: anthropic extract 503 Service Unavailable: overloaded"},
      {429, "Too Many Requests", ErrorTemplate::UnifiedExtract,
       "api error: anthropic unified extract 429 Too Many Requests: overloaded"},
      {560, "Odd", ErrorTemplate::ThreadsExtract,
       "api error: anthropic threads-extract 560 <unknown status code>: overloaded"},
      {404, "Not Found", ErrorTemplate::Chat, "api error: anthropic api 404 Not Found: overloaded"},
  };
  for (const auto& c : cases) {
    // The body comes in two parts 20 ms apart, so "overloaded" appears in the message only if the
    // reader goes on after the first part.
    Script s = stream_script({"over", "loaded"}, 20ms);
    s.status = c.status;
    s.reason = c.reason;
    FixtureServer server(s);
    AnthropicProvider p(server.base_url());
    auto r = send_and_check(client(), p.build_request("m", "k", "s", "u"), "anthropic", c.wording);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), c.expected);
  }
}

// A service that repeats the request in a failed reply (a 401 that echoes its headers)
// shows no key: every key the program holds leaves the error as "[key]", for each cloud
// service and the local server alike, another service's key as well.
TEST(Http, KeysRepeatedInAFailedReplyLeaveAsPlaceholders) {
  const std::string other = "gsk-another-service-5521a";  // held too, never sent here
  keys::remember_key(other);
  struct Case {
    std::string id;
    std::string header;  // where the request carries the key, as echoed
    std::string before;  // what stands before the key in that header
  };
  const std::vector<Case> cases{
      {"anthropic", "x-api-key", ""},          {"openai", "Authorization", "Bearer "},
      {"gemini", "x-goog-api-key", ""},        {"groq", "Authorization", "Bearer "},
      {"cohere", "Authorization", "Bearer "},  {"gemma_local", "Authorization", "Bearer "},
  };
  for (const Case& c : cases) {
    // Each service gets its own key, because remembered keys stay for the life of the process and
    // a shared one would not show which service's key was masked.
    const std::string key = "sk-echo-" + c.id + "-7f3a9c0d";
    keys::remember_key(key);
    Script s;
    s.status = 401;
    s.reason = "Unauthorized";
    s.headers = {{"Content-Type", "text/plain"}};
    // The reply body opens with the request head as the server received it, and the piece below
    // follows it. One error text thus holds both the key that was sent and one that was not.
    s.echo_head = true;
    s.pieces = {{0ms, "\r\nknown keys: " + other}};
    FixtureServer server(s);
    ApiHosts hosts;
    hosts.anthropic = hosts.openai = hosts.gemini = hosts.groq = hosts.cohere = server.base_url();
    ProviderRequest request;
    // The local server has no entry in the provider list used here, so its request is built from
    // an endpoint that carries the key itself.
    if (c.id == "gemma_local") {
      request = build_local_json_request(LocalEndpoint{server.base_url(), "m", key}, "s", "u", {});
    } else {
      auto p = provider_for(c.id, hosts);
      ASSERT_TRUE(p.has_value()) << c.id;
      request = (*p)->build_request("m", key, "s", "u");
    }
    auto r = send_and_check(client(), request, c.id, ErrorTemplate::Chat);
    ASSERT_FALSE(r.has_value()) << c.id;
    // Exactly one request: a 401 is not tried again.
    ASSERT_EQ(server.requests().size(), 1u) << c.id;
    // Proves that the real key went out on the wire. Without this, a request that lacked the key
    // would also pass the checks for its absence below.
    EXPECT_EQ(server.requests()[0].header(c.header), c.before + key) << c.id;
    const std::string text = r.error().display();
    // "POST /" right after the status shows that the head really was echoed into the message, so
    // the masking had something to work on.
    EXPECT_TRUE(text.starts_with("api error: " + c.id + " api 401 Unauthorized: POST /")) << text;
    // Just the key is replaced. The header name, the "Bearer " before it and the line break after
    // it stay, so the message remains useful for finding the cause.
    EXPECT_NE(text.find(c.header + ": " + c.before + "[key]\r\n"), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with("\r\nknown keys: [key]")) << text;
    EXPECT_EQ(text.find(key), std::string::npos) << text;
    EXPECT_EQ(text.find(other), std::string::npos) << text;
  }
}

// A key across the 63 KiB cut of an error body leaves no part of itself either.
// Short stored keys ("co", "test") share letters with the program's own texts: those stay
// whole, and only what a service sent is masked. Run in a process of its own, since a
// stored key stays for the life of the process.
std::string short_key_mismatches() {
  keys::remember_key("co");
  keys::remember_key("test");
  // Mismatches are gathered as text instead of through EXPECT, since a check that fails in the
  // child process would not be recorded by the parent. An empty string means that all matched.
  std::string wrong;
  auto want = [&](const std::string& got, const std::string& expected) {
    if (got != expected) wrong += "got \"" + got + "\", want \"" + expected + "\"\n";
  };
  OpenAiProvider openai;
  // "incomplete" contains the stored key "co", so masking the finished message would damage it.
  // This wording belongs to the program and must come back whole.
  want(openai.parse_stream_line("response.failed", "{}").text, "openai response incomplete");
  want(openai.parse_stream_line("error", "not json").text, "openai stream error");
  want(openai.parse_tool_stream_line("response.incomplete", "{}").at(0).text, "openai response incomplete");
  // The message is the service's, so stored keys are masked even inside a word: "latest" holds
  // "test" and becomes "la[key]", "co" becomes "[key]", and "key" matches nothing and stays.
  want(openai.parse_stream_line("error", R"({"message":"latest co key"})").text, "la[key] [key] key");
  auto cohere = provider_for("cohere", ApiHosts{});
  // An error object without a message falls back to the program's own text, where the "co" in
  // "cohere" has to survive. The next line gives a message, and there the same two letters are
  // masked.
  want((*cohere)->parse_tool_stream_line("", R"({"error":{}})").at(0).text, "cohere stream error");
  want((*cohere)->parse_tool_stream_line("", R"({"error":{"message":"bad co"}})").at(0).text, "bad [key]");
  // A failed reply: the body is the service's, the words around it the program's.
  Script s;
  s.status = 401;
  s.reason = "Unauthorized";
  s.headers = {{"Content-Type", "text/plain"}};
  s.pieces = {{0ms, "wrong key co"}};
  FixtureServer server(s);
  ApiHosts hosts;
  hosts.cohere = server.base_url();
  auto r = send_and_check(client(), (*provider_for("cohere", hosts))->build_request("m", "k", "s", "u"), "cohere",
                          ErrorTemplate::Chat);
  // Both rules meet in one string: "cohere" in the prefix is kept, while the "co" at the end of
  // the body is masked.
  want(r ? "no error" : r.error().display(), "api error: cohere api 401 Unauthorized: wrong key [key]");
  return wrong;
}

TEST(Http, ShortStoredKeysLeaveTheProgramsOwnWordsWhole) {
  // The threadsafe style starts the test binary afresh for the child instead of going on in a bare
  // fork, which matters in a process that may already run threads. The short keys are stored in
  // that child, so they cannot mask texts in the other tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child prints its mismatches to stderr and exits with 0 if there were none. The empty
  // pattern accepts whatever stderr holds, so the exit code alone decides.
  EXPECT_EXIT(
      {
        const std::string wrong = short_key_mismatches();
        std::fputs(wrong.c_str(), stderr);
        std::exit(wrong.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(Http, AKeyAcrossTheCutOfAnErrorBodyLeavesNoPart) {
  const std::string key = "sk-cut-across-0c4e71b2";
  keys::remember_key(key);
  Script s;
  s.status = 401;
  s.reason = "Unauthorized";
  s.headers = {{"Content-Type", "text/plain"}};
  // The filler ends nine bytes before the cut, so a plain cut would keep the first nine characters
  // of the key, which a search for the whole key would not find. The 4000 bytes after it make the
  // body long enough to be cut.
  s.pieces = {{0ms, std::string(kErrorBodyShownBytes - 9, 'x') + key + std::string(4000, 'y')}};
  FixtureServer server(s);
  AnthropicProvider p(server.base_url());
  auto r = send_and_check(client(), p.build_request("m", key, "s", "u"), "anthropic", ErrorTemplate::Chat);
  ASSERT_FALSE(r.has_value());
  const std::string text = r.error().display();
  // The placeholder is followed directly by the dots, so neither a rest of the key nor the text
  // behind it is shown.
  EXPECT_TRUE(text.ends_with(std::string(20, 'x') + "[key]...")) << text.substr(text.size() - 40);
  // Looks for the first six characters and not the whole key, since a cut key would leave just its
  // beginning.
  EXPECT_EQ(text.find(key.substr(0, 6)), std::string::npos);
}

// Failures without a reply have the kind Http, unlike a failed status, which is reported as an api
// error.
TEST(Http, ConnectionFailuresAreHttp) {
  ProviderRequest r{"http://127.0.0.1:" + std::to_string(testing::closed_port()) + "/v1", {},
                    json::Value::object()};
  auto refused = send_and_check(client(), r, "openai", ErrorTemplate::Chat);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), AppError::Kind::Http);

  // libcurl itself can handle ftp and file addresses. The client has to refuse them, or a
  // configured address could make it read a local file as if it were a reply.
  for (const char* url : {"ftp://127.0.0.1/x", "file:///etc/passwd"}) {
    auto bad = client().get(url, {});
    ASSERT_FALSE(bad.has_value()) << url;
    EXPECT_EQ(bad.error().kind(), AppError::Kind::Http);
  }
}

TEST(Http, HeaderWithLineBreakFailsBeforeConnecting) {
  FixtureServer server(stream_script({}));
  // The three keys hold a CR LF, a NUL and a lone LF. The length 4 is needed for the second,
  // because a string built from the bare literal would end at the NUL and be the harmless "sk".
  for (const std::string& key : std::vector<std::string>{"sk-1\r\nX-Evil: 1", std::string("sk\0x", 4), "sk\nb"}) {
    AnthropicProvider p(server.base_url());
    auto r = send_and_check(client(), p.build_request("m", key, "s", "u"), "anthropic", ErrorTemplate::Chat);
    ASSERT_FALSE(r.has_value());
    // The error names the header but not its value, since the value is the key.
    EXPECT_EQ(r.error().display(), "http: invalid header value: x-api-key");
    EXPECT_EQ(r.error().display().find("sk"), std::string::npos);
  }
  // A connection would reach the server's count with some delay, so the test waits before it
  // checks that there was none.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(server.connections(), 0u);
}

// The first cut falls inside the JSON text "Hello " and the second between the bytes C3 and A9, so
// neither a block nor a character can be decoded piece by piece. No message_stop is sent either;
// the end of the body finishes the read normally.
TEST(Http, StreamedBodyThroughTheFramer) {
  // Blocks and a two-byte character split across network pieces.
  Script s = stream_script({"event: a\ndata: {\"type\":\"content_block_delta\",\"delta\":{\"text\":\"Hel",
                            "lo \"}}\n\ndata: {\"type\":\"content_block_delta\",\"delta\":{\"text\":\"w\xC3",
                            "\xA9\"}}\n\n"},
                           10ms);
  FixtureServer server(s);
  AnthropicProvider p(server.base_url());
  auto response = send_and_check(client(), p.build_request("m", "k", "s", "u"), "anthropic", ErrorTemplate::Chat);
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(response->status(), 200);
  auto text = read_plain_text(*response, [&](std::string_view e, std::string_view d) {
    return p.parse_stream_line(e, d);
  });
  ASSERT_TRUE(text.has_value()) << text.error().display();
  EXPECT_EQ(*text, "Hello w\xC3\xA9");
}

TEST(Http, ChunkedBodyCutShortIsAReadFailure) {
  Script s = stream_script({"data: a\n\n", "data: b"});
  // The connection closes before the end marker of the chunked body. The head has arrived by then,
  // so post succeeds and the failure shows up in the read, after "a" was delivered. The unfinished
  // "data: b" is not handed out.
  s.close_early = true;
  FixtureServer server(s);
  auto response = client().post(server.base_url() + "/x", {}, "{}");
  ASSERT_TRUE(response.has_value());
  std::vector<std::string> got;
  auto read = read_sse_stream(*response, [&](std::string_view, std::string_view d) {
    got.emplace_back(d);
    return true;
  });
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().kind(), AppError::Kind::Http);
  EXPECT_EQ(got, std::vector<std::string>{"a"});
}

TEST(Http, BodyEndingInsideABlockGivesTheTextBefore) {
  Script s = stream_script({"data: {\"type\":\"content_block_delta\",\"delta\":{\"text\":\"kept\"}}\n\n",
                            "data: {\"type\":\"content_block_delta\",\"delta\":{\"text\":\"lost\"}}"});
  // Without chunks or a length, closing the connection is the regular end of an HTTP body, so the
  // same cut that fails a chunked reply is a success here. The last block has no blank line and is
  // dropped.
  s.chunked = false;  // the body ends when the server closes
  FixtureServer server(s);
  AnthropicProvider p(server.base_url());
  auto response = send_and_check(client(), p.build_request("m", "k", "s", "u"), "anthropic", ErrorTemplate::Chat);
  ASSERT_TRUE(response.has_value());
  auto text = read_plain_text(*response, [&](std::string_view e, std::string_view d) {
    return p.parse_stream_line(e, d);
  });
  ASSERT_TRUE(text.has_value()) << text.error().display();
  EXPECT_EQ(*text, "kept");
}

TEST(Http, StoppingAtDoneClosesTheConnection) {
  std::vector<std::string> pieces = {"data: {\"type\":\"content_block_delta\",\"delta\":{\"text\":\"a\"}}\n\n"
                                     "data: {\"type\":\"message_stop\"}\n\n"};
  // The 200 pings at 20 ms apart take about 4 seconds, longer than the 3 seconds allowed below. A
  // close seen within that time therefore comes from the client leaving early and not from the
  // script running out.
  for (int i = 0; i < 200; ++i) pieces.push_back("data: {\"type\":\"ping\"}\n\n");
  FixtureServer server(stream_script(pieces, 20ms));
  AnthropicProvider p(server.base_url());
  {
    // The response lives in an inner scope so that it is destroyed before the wait; while it
    // exists it could hold the connection open.
    auto response = send_and_check(client(), p.build_request("m", "k", "s", "u"), "anthropic",
                                   ErrorTemplate::Chat);
    ASSERT_TRUE(response.has_value());
    auto text = read_plain_text(*response, [&](std::string_view e, std::string_view d) {
      return p.parse_stream_line(e, d);
    });
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, "a");
  }
  EXPECT_TRUE(server.wait_for_client_close(3s));
}

// Covers the path without framing: a GET with no body, whose reply is read whole. The endpoint's
// key travels as a Bearer header.
TEST(Http, GetProbeReadsStatusAndBody) {
  Script s = stream_script({"{\"status\":\"ok\"}"});
  s.headers = {{"Content-Type", "application/json"}};
  FixtureServer server(s);
  LocalEndpoint endpoint{server.base_url(), "m", "k1"};
  auto r = client().get(server.base_url() + "/health", local_headers(endpoint));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status(), 200);
  EXPECT_EQ(*r->read_all(), "{\"status\":\"ok\"}");
  ASSERT_TRUE(server.wait_for_requests(1));
  auto req = server.requests().front();
  EXPECT_EQ(req.request_line, "GET /health HTTP/1.1");
  EXPECT_EQ(req.header("authorization"), "Bearer k1");
  EXPECT_EQ(req.body, "");
}

// ---------------------------------------------------------------------------------------
// Limits, injected at one second.

constexpr HttpLimits kShort{1000ms, 1000ms, 1000ms};

// The server takes the request and sends nothing back, so post itself has to fail. The 10 second
// bound leaves room for a slow machine, yet is far below the normal limits of two minutes.
TEST(HttpLimits, NoHeadFailsHttp) {
  Script s;
  s.silent_before_head = true;
  FixtureServer server(s);
  auto start = std::chrono::steady_clock::now();
  auto r = client(kShort).post(server.base_url() + "/x", {}, "{}");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), AppError::Kind::Http);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

// The head arrives, so post succeeds and the silence is met while the body is read. The block that
// came before it has already been delivered.
TEST(HttpLimits, HeadThenSilenceFailsHttp) {
  Script s = stream_script({"data: {\"delta\":\"x\"}\n\n"});
  s.silent_after_pieces = true;
  FixtureServer server(s);
  auto r = client(kShort).post(server.base_url() + "/x", {}, "{}");
  ASSERT_TRUE(r.has_value());
  std::vector<std::string> got;
  auto read = read_sse_stream(*r, [&](std::string_view, std::string_view d) {
    got.emplace_back(d);
    return true;
  });
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().kind(), AppError::Kind::Http);
  EXPECT_EQ(got, std::vector<std::string>{"{\"delta\":\"x\"}"});
}

// Ten pieces 500 ms apart take about 5 seconds, five times the limit, while each gap is half of
// it. The limit must therefore measure silence; one on the total time would cut off a long but
// healthy reply.
TEST(HttpLimits, SteadyStreamLongerThanTheLimitIsReadWhole) {
  std::vector<std::string> pieces;
  for (int i = 0; i < 10; ++i) pieces.push_back("data: " + std::to_string(i) + "\n\n");
  FixtureServer server(stream_script(pieces, 500ms));
  auto r = client(kShort).post(server.base_url() + "/x", {}, "{}");
  ASSERT_TRUE(r.has_value());
  std::string got;
  auto read = read_sse_stream(*r, [&](std::string_view, std::string_view d) {
    got += d;
    return true;
  });
  ASSERT_TRUE(read.has_value()) << read.error().display();
  EXPECT_EQ(got, "0123456789");
}

// Only the first of the three limits is short. With the others at 30 seconds, a failure within 10
// has to come from the connect limit.
TEST(HttpLimits, ConnectLimitOnAFullBacklog) {
  testing::FullBacklogListener listener;
  auto start = std::chrono::steady_clock::now();
  auto r = client(HttpLimits{1000ms, 30'000ms, 30'000ms}).post(listener.base_url() + "/x", {}, "{}");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), AppError::Kind::Http);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

// ---------------------------------------------------------------------------------------
// Replies that never end: each read stops at its cap, in a child whose peak is measured.

constexpr uint64_t kOneGiBInKiB = 1 << 20;

TEST(HttpCaps, NeverEndingRepliesEndWithTheCapErrorUnderOneGiB) {
  struct Case {
    std::string name;
    Script script;
    std::function<std::string(HttpClient&, const std::string& url)> read;
    std::string expected;
  };
  // In all three readers the "send: " prefix keeps a failure to get the reply apart from one while
  // reading it, so the expected cap error cannot be matched by the wrong step.
  auto sse_read = [](HttpClient& c, const std::string& url) -> std::string {
    auto r = c.post(url, {}, "{}");
    if (!r) return "send: " + r.error().display();
    auto read = read_sse_stream(*r, [](std::string_view, std::string_view) { return true; });
    return read ? "ok" : read.error().display();
  };
  // Each data line counts as text and none as done, so the reader gets no reason to stop except
  // its cap.
  auto plain_read = [](HttpClient& c, const std::string& url) -> std::string {
    auto r = c.post(url, {}, "{}");
    if (!r) return "send: " + r.error().display();
    auto text = read_plain_text(*r, [](std::string_view, std::string_view d) {
      return TextStreamEvent::make_text(std::string(d));
    });
    return text ? "ok " + std::to_string(text->size()) : text.error().display();
  };
  auto whole_read = [](HttpClient& c, const std::string& url) -> std::string {
    auto r = c.post(url, {}, "{}");
    if (!r) return "send: " + r.error().display();
    auto text = r->read_all();
    return text ? "ok " + std::to_string(text->size()) : text.error().display();
  };
  // An opening without a blank line, followed by x bytes forever: one block that keeps growing,
  // which the block cap has to end.
  Script unframed = stream_script({"data: {\"delta\":\""});
  unframed.endless = std::string(16384, 'x');
  Script framed = stream_script({});
  // Each block is 16,008 bytes, far below the block cap, so here it is the collected text that
  // grows too large: 1,049 blocks of 16,000 letters pass 16 MiB.
  framed.endless = "data: " + std::string(16000, 'y') + "\n\n";
  Script whole;
  whole.chunked = false;
  whole.headers = {{"Content-Type", "application/json"}};
  whole.endless = std::string(16384, ' ');
  const std::vector<Case> cases{
      {"a stream without a blank line", unframed, sse_read, "http: stream block larger than 16 MiB"},
      {"a plain reply of endless text", framed, plain_read, "http: reply larger than 16 MiB"},
      {"a body read whole", whole, whole_read, "http: reply larger than 16 MiB"},
  };
  for (const auto& c : cases) {
    FixtureServer server(c.script);
    // Each read runs in a child of its own, so the measured peak is not raised by earlier cases or
    // tests. The client is created inside the child as well.
    auto outcome = testing::run_in_child([&] {
      HttpClient http = client();
      return c.read(http, server.base_url() + "/x");
    });
    ASSERT_TRUE(outcome.finished) << c.name;
    EXPECT_EQ(outcome.text, c.expected) << c.name;
    EXPECT_LT(outcome.peak_kib, kOneGiBInKiB) << c.name;
    std::printf("[ peak ] %s: %llu KiB\n", c.name.c_str(), static_cast<unsigned long long>(outcome.peak_kib));
  }
}

// Whatever the service sends, the message keeps at most 63 KiB of it, and "..." is added just when
// something was left out. A body of exactly 63 KiB therefore has no dots.
TEST(HttpCaps, ErrorBodyIsReadUpTo64KiBAndCutInTheMessage) {
  struct Case {
    std::string name;
    std::string body;    // sent whole
    std::string endless;  // then sent forever
    std::size_t shown;   // body bytes kept in the message
    bool cut;
  };
  const std::string e_acute = "\xc3\xa9";
  // A two-byte character across the 63 KiB mark is left out whole.
  std::string across(kErrorBodyShownBytes - 1, 'a');
  across += e_acute + std::string(5000, 'b');
  const std::vector<Case> cases{
      {"a short body stays whole", "{\"error\":\"overloaded\"}", "", 22, false},
      {"a body of exactly 63 KiB stays whole", std::string(kErrorBodyShownBytes, 'z'), "", kErrorBodyShownBytes,
       false},
      {"8 MiB of body", std::string(std::size_t{8} << 20, 'q'), "", kErrorBodyShownBytes, true},
      {"a body that never ends", "", std::string(16384, 'w'), kErrorBodyShownBytes, true},
      {"a character across the cut", across, "", kErrorBodyShownBytes - 1, true},
  };
  for (const auto& c : cases) {
    Script s;
    s.status = 503;
    s.reason = "Service Unavailable";
    s.headers = {{"Content-Type", "application/json"}};
    if (!c.body.empty()) s.pieces.push_back({0ms, c.body});
    s.endless = c.endless;
    FixtureServer server(s);
    AnthropicProvider p(server.base_url());
    auto outcome = testing::run_in_child([&] {
      auto r = send_and_check(client(), p.build_request("m", "k", "s", "u"), "anthropic", ErrorTemplate::Chat);
      return r ? std::string("ok") : r.error().display();
    });
    ASSERT_TRUE(outcome.finished) << c.name;
    const std::string prefix = "api error: anthropic api 503 Service Unavailable: ";
    ASSERT_TRUE(outcome.text.starts_with(prefix)) << c.name << ": " << outcome.text.substr(0, 200);
    std::string body = outcome.text.substr(prefix.size());
    // The dots are taken off only where a cut is expected. If they were added to an uncut body,
    // the size check below would fail.
    if (c.cut) {
      ASSERT_TRUE(body.ends_with("...")) << c.name;
      body.resize(body.size() - 3);
    }
    EXPECT_EQ(body.size(), c.shown) << c.name;
    // The endless text has no full copy to compare with, so one is built: five times 16,384 is
    // 81,920 bytes, more than the 64,512 shown.
    EXPECT_EQ(body, (c.body.empty() ? c.endless + c.endless + c.endless + c.endless + c.endless : c.body)
                        .substr(0, c.shown))
        << c.name;
    // The whole message stays under 64 KiB: 64,512 bytes of body, 50 of prefix and 3 dots make
    // 64,565, below 65,536.
    EXPECT_LT(outcome.text.size(), std::size_t{64} << 10) << c.name;
    EXPECT_LT(outcome.peak_kib, kOneGiBInKiB) << c.name;
    std::printf("[ peak ] error body, %s: %llu KiB\n", c.name.c_str(), static_cast<unsigned long long>(outcome.peak_kib));
  }
}

// Covers both places where a request can hang: inside post, before any head, and in the body read,
// after one block. Each must end with the same error text.
TEST(HttpCancel, TheCancelTestEndsARequestWhileTheServerIsSilent) {
  struct Case {
    std::string name;
    Script script;
  };
  Script before_head;
  before_head.silent_before_head = true;
  Script after_piece = stream_script({"data: {\"delta\":\"x\"}\n\n"});
  after_piece.silent_after_pieces = true;
  for (const Case& c : {Case{"before the head", before_head}, Case{"after a piece", after_piece}}) {
    FixtureServer server(c.script);
    // Atomic because the stopper thread sets it while the request is polling it. The plain
    // stopped_at needs no such care: it is written before the flag is set and read after the join.
    std::atomic<bool> stop{false};
    std::chrono::steady_clock::time_point stopped_at;
    HttpClient http = client();
    http.set_cancel([&] { return stop.load(); });
    std::thread stopper([&] {
      // The cancel must hit a request that is already waiting, so the thread holds back until the
      // server has the request, and then 200 ms more for the client to settle into the silence.
      server.wait_for_requests(1);
      std::this_thread::sleep_for(200ms);
      stopped_at = std::chrono::steady_clock::now();
      stop = true;
    });
    auto r = http.post(server.base_url() + "/x", {}, "{}");
    std::optional<AppError> error;
    if (r) {
      auto read = read_sse_stream(*r, [](std::string_view, std::string_view) { return true; });
      if (!read) error = read.error();
    } else {
      error = r.error();
    }
    // Taken before the join, so the time that the thread needs to finish is not counted.
    const auto ended = std::chrono::steady_clock::now();
    // The join comes before the first ASSERT, because that returns from the test on failure, and
    // destroying a thread that is still joinable ends the whole process.
    stopper.join();
    ASSERT_TRUE(error) << c.name;
    EXPECT_EQ(error->display(), "http: request cancelled") << c.name;
    // The limits are two minutes; the cancel ends it within a second.
    EXPECT_LT(ended - stopped_at, 1s) << c.name;
  }
}

}  // namespace
}  // namespace tamsel::models
