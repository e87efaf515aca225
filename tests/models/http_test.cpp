// Requests sent over loopback to the scripted fixture server.
#include <gtest/gtest.h>

#include <chrono>

#include "models/conversation.h"
#include "models/models.h"
#include "support/fixture_server.h"

namespace tamsel::models {
namespace {

using namespace std::chrono_literals;
using testing::FixtureServer;
using testing::Script;
using testing::stream_script;

HttpClient client(HttpLimits limits = {}) {
  auto c = model_http_client(limits);
  EXPECT_TRUE(c.has_value());
  return *c;
}

// The request as the server saw it, in the goldens' form, without the headers that the
// HTTP library adds itself.
std::string seen(const testing::RecordedRequest& r) {
  std::string method = r.request_line.substr(0, r.request_line.find(' '));
  std::string target = r.request_line.substr(method.size() + 1);
  target = target.substr(0, target.rfind(' '));
  std::string out = method + " " + target + "\n";
  for (const auto& [k, v] : r.headers) {
    std::string lower = k;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "host" || lower == "accept" || lower == "content-length") continue;
    out += k + ": " + v + "\n";
  }
  return out + "\n" + r.body + "\n";
}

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
  EXPECT_EQ(names, (std::vector<std::string>{"host", "accept", "x-api-key", "anthropic-version",
                                             "content-type", "content-length"}));
}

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
  EXPECT_EQ(reqs[0].header("x-empty"), "");
  EXPECT_EQ(reqs[0].body, "{}");
  EXPECT_EQ(reqs[1].header("content-type"), "application/json; charset=utf-8");
  EXPECT_EQ(reqs[1].header_names().size(), 6u);
}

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

TEST(Http, ConnectionFailuresAreHttp) {
  ProviderRequest r{"http://127.0.0.1:" + std::to_string(testing::closed_port()) + "/v1", {},
                    json::Value::object()};
  auto refused = send_and_check(client(), r, "openai", ErrorTemplate::Chat);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), AppError::Kind::Http);

  for (const char* url : {"ftp://127.0.0.1/x", "file:///etc/passwd"}) {
    auto bad = client().get(url, {});
    ASSERT_FALSE(bad.has_value()) << url;
    EXPECT_EQ(bad.error().kind(), AppError::Kind::Http);
  }
}

TEST(Http, HeaderWithLineBreakFailsBeforeConnecting) {
  FixtureServer server(stream_script({}));
  for (const std::string& key : std::vector<std::string>{"sk-1\r\nX-Evil: 1", std::string("sk\0x", 4), "sk\nb"}) {
    AnthropicProvider p(server.base_url());
    auto r = send_and_check(client(), p.build_request("m", key, "s", "u"), "anthropic", ErrorTemplate::Chat);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), "http: invalid header value: x-api-key");
    EXPECT_EQ(r.error().display().find("sk"), std::string::npos);
  }
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(server.connections(), 0u);
}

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
  for (int i = 0; i < 200; ++i) pieces.push_back("data: {\"type\":\"ping\"}\n\n");
  FixtureServer server(stream_script(pieces, 20ms));
  AnthropicProvider p(server.base_url());
  {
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

TEST(HttpLimits, ConnectLimitOnAFullBacklog) {
  testing::FullBacklogListener listener;
  auto start = std::chrono::steady_clock::now();
  auto r = client(HttpLimits{1000ms, 30'000ms, 30'000ms}).post(listener.base_url() + "/x", {}, "{}");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), AppError::Kind::Http);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

}  // namespace
}  // namespace tamsel::models
