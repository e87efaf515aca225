/*
 * Checks a chat-completion client from the address and JSON bytes it builds to the text or error
 * it hands back. In the tests that use the network, json_reply usually scripts the server's
 * answer, a FixtureServer plays it, and call_once sends one ChatCall. Results and errors are plain
 * strings compared whole, so a change of wording in the client fails here. The server's record of
 * requests and connections shows what was really sent.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>

#include "eval/eval.h"
#include "support/child_peak.h"
#include "support/fixture_server.h"

namespace tamsel::eval {
namespace {

using tamsel::testing::FixtureServer;
using tamsel::testing::Piece;
using tamsel::testing::Script;

// An empty body leaves the script without any piece, which is how the failure table gets a 200
// reply with nothing to decode.
Script json_reply(int status, std::string reason, std::string body) {
  Script s;
  s.status = status;
  s.reason = std::move(reason);
  s.headers = {{"Content-Type", "application/json"}};
  s.chunked = false;
  if (!body.empty()) s.pieces = {Piece{{}, std::move(body)}};
  return s;
}

EvalConfig config_for(std::string url) {
  EvalConfig c;
  c.url = std::move(url);
  c.model = "m";
  return c;
}

// Builds a new client for each call, so limits given for one call do not carry over to the next.
// Only the silent-server test passes its own.
std::expected<std::string, std::string> call_once(const EvalConfig& c, const ChatCall& call,
                                                  models::HttpLimits limits = {}) {
  auto client = models::model_http_client(limits);
  EXPECT_TRUE(client);
  return chat_completion(*client, c, call);
}

// The keys stand out of order on purpose: the expected bodies hold "b" before "type", which shows
// that the writer sorts them.
json::Value small_schema() {
  return *json::parse(R"({"type": "object", "b": 1})");
}

TEST(ChatEndpoint, TrailingSlashesDropped) {
  EXPECT_EQ(chat_endpoint("http://h:1///"), "http://h:1/v1/chat/completions");
  EXPECT_EQ(chat_endpoint("http://h:1/base/"), "http://h:1/base/v1/chat/completions");
  EXPECT_EQ(chat_endpoint("http://h:1"), "http://h:1/v1/chat/completions");
}

TEST(ChatBody, ExactBytes) {
  json::Value schema = small_schema();
  // The sampling values are floats widened to double, so 0.3f appears as 0.30000001192092896 and
  // 0.9f as 0.8999999761581421. Holding them as doubles would change the bytes.
  ChatCall call = new_chat_call("sys \"q\"\\\n\x1f", "\xc3\xbc\x01\x7f", 768, 0.3f, 0.9f, 40,
                                &schema);
  EvalConfig on = config_for("http://h");
  EXPECT_EQ(chat_request_body(on, call),
            R"({"max_tokens":768,"messages":[{"content":"sys \"q\"\\\n\u001f","role":"system"},)"
            "{\"content\":\"\xc3\xbc\\u0001\x7f\",\"role\":\"user\"}],\"model\":\"m\","
            R"("response_format":{"schema":{"b":1,"type":"object"},"type":"json_object"},)"
            R"("stream":false,"temperature":0.30000001192092896,"top_k":40,"top_p":0.8999999761581421})");
  // The call still carries its schema; the config switch alone removes response_format and leaves
  // the other bytes as they were.
  EvalConfig off = on;
  off.schema = false;
  EXPECT_EQ(chat_request_body(off, call),
            R"({"max_tokens":768,"messages":[{"content":"sys \"q\"\\\n\u001f","role":"system"},)"
            "{\"content\":\"\xc3\xbc\\u0001\x7f\",\"role\":\"user\"}],\"model\":\"m\","
            R"("stream":false,"temperature":0.30000001192092896,"top_k":40,"top_p":0.8999999761581421})");
  // A null schema also drops response_format, even with the switch on. JSON has no NaN or
  // infinity, so both must come out as null.
  ChatCall no_schema = new_chat_call("s", "u", 1, 0.2f, std::numeric_limits<float>::quiet_NaN(),
                                     0, nullptr);
  no_schema.temperature = std::numeric_limits<float>::infinity();
  EXPECT_EQ(chat_request_body(on, no_schema),
            R"({"max_tokens":1,"messages":[{"content":"s","role":"system"},{"content":"u","role":"user"}],)"
            R"("model":"m","stream":false,"temperature":null,"top_k":0,"top_p":null})");
}

TEST(ChatCompletion, PostsToTheEndpointWithTheBody) {
  FixtureServer server(json_reply(200, "OK", R"({"choices":[{"message":{"content":"hi \u00fc"}}]})"));
  EvalConfig c = config_for(server.base_url() + "/base///");
  json::Value schema = small_schema();
  auto r = call_once(c, new_chat_call("s", "u", 5, 0.2f, 0.9f, 40, &schema));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "hi \xc3\xbc");
  auto req = server.requests().at(0);
  EXPECT_EQ(req.request_line, "POST /base/v1/chat/completions HTTP/1.1");
  EXPECT_EQ(req.header("content-type"), "application/json");
  EXPECT_FALSE(req.header("authorization").has_value());
  // The expected body comes from chat_request_body itself, so this checks only that it is sent
  // unchanged; ChatBody pins its content.
  EXPECT_EQ(req.body, chat_request_body(c, new_chat_call("s", "u", 5, 0.2f, 0.9f, 40, &schema)));
}

TEST(ChatCompletion, KeyIsSentAsItIs) {
  FixtureServer server(json_reply(200, "OK", R"({"choices":[{"message":{"content":""}}]})"));
  EvalConfig c = config_for(server.base_url());
  c.api_key = " a\tb c ";
  auto r = call_once(c, new_chat_call("s", "u", 5, 0.2f, 0.9f, 40, nullptr));
  ASSERT_TRUE(r) << r.error();
  // An empty string counts as content, unlike the null, the number and the missing message in
  // FailureTable.
  EXPECT_EQ(*r, "");
  // The server may strip the blanks around a header value; the inner ones stay.
  auto auth = server.requests().at(0).header("authorization");
  ASSERT_TRUE(auth);
  // Two blanks follow "Bearer": the separator and the key's own first one. The key's last blank is
  // left out of the comparison.
  EXPECT_NE(auth->find("Bearer  a\tb c"), std::string::npos) << *auth;
}

// A line feed, 0x7f or 0x01 in the key stops the request, while the tab in the test above passes.
// Only the ftp case names the address in its error.
TEST(ChatCompletion, RequestsThatCannotBeFormed) {
  FixtureServer server(json_reply(200, "OK", "{}"));
  struct Case {
    std::string url;
    std::optional<std::string> key;
    std::string error;
  } cases[] = {
      {server.base_url(), "key\n", "builder error"},
      {server.base_url(), std::string("k\x7f"), "builder error"},
      {server.base_url(), std::string("k\x01"), "builder error"},
      {"not a url", std::nullopt, "builder error"},
      {"ftp://127.0.0.1:9", std::nullopt, "builder error for url (ftp://127.0.0.1:9/v1/chat/completions)"},
  };
  for (const auto& c : cases) {
    EvalConfig cfg = config_for(c.url);
    cfg.api_key = c.key;
    auto r = call_once(cfg, new_chat_call("s", "u", 5, 0.2f, 0.9f, 40, nullptr));
    ASSERT_FALSE(r) << c.url;
    EXPECT_EQ(r.error(), c.error) << c.url;
  }
  // The key cases point at this live server, so a count of zero proves they failed before
  // connecting.
  EXPECT_EQ(server.connections(), 0u);
}

// The body is parsed before the status is looked at: HTML under a 502 gives the decoding error and
// the status is lost. With valid JSON, the error takes the standard phrase for the code, not the
// server's "Oops", and prints the body rewritten, with sorted keys and 1.50 as 1.5. Text after a
// complete JSON value spoils the whole reply.
TEST(ChatCompletion, FailureTable) {
  struct Case {
    Script script;
    std::string error;
  } cases[] = {
      {json_reply(500, "Oops", R"({ "z": 1.50, "a": {"y": true, "b": null} })"),
       R"(500 Internal Server Error: {"a":{"b":null,"y":true},"z":1.5})"},
      {json_reply(599, "Odd", R"([1])"), "599 <unknown status code>: [1]"},
      {json_reply(502, "Bad Gateway", "<html>bad</html>"), "error decoding response body"},
      {json_reply(200, "OK", ""), "error decoding response body"},
      {json_reply(200, "OK", R"({"choices":[]})"), R"(no content in response: {"choices":[]})"},
      {json_reply(200, "OK", R"({"choices":[{"message":{"content":null}}]})"),
       R"(no content in response: {"choices":[{"message":{"content":null}}]})"},
      {json_reply(200, "OK", R"({"choices":[{"message":{"content":5}}]})"),
       R"(no content in response: {"choices":[{"message":{"content":5}}]})"},
      {json_reply(200, "OK", R"({"choices":[{}]})"), R"(no content in response: {"choices":[{}]})"},
      {json_reply(200, "OK", R"({"choices":[{"message":{"content":"x"}}]} trailing)"),
       "error decoding response body"},
  };
  for (const auto& c : cases) {
    FixtureServer server(c.script);
    auto r = call_once(config_for(server.base_url()), new_chat_call("s", "u", 5, 0.2f, 0.9f, 40, nullptr));
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(ChatCompletion, AReplyThatNeverEndsStopsAtTheCapUnderOneGiB) {
  Script endless = json_reply(200, "OK", R"({"choices":[{"message":{"content":")");
  // The opening piece leaves a JSON string unclosed, and the filler only lengthens it, so the
  // reply never becomes complete JSON.
  endless.endless = std::string(16384, 'n');
  FixtureServer server(endless);
  // The call runs in a child so that the peak measured is not that of the whole test program.
  auto outcome = tamsel::testing::run_in_child([&] {
    auto r = call_once(config_for(server.base_url()), new_chat_call("s", "u", 5, 0.2f, 0.9f, 40, nullptr));
    return r ? "ok " + std::to_string(r->size()) : r.error();
  });
  ASSERT_TRUE(outcome.finished);
  EXPECT_EQ(outcome.text, "error decoding response body");
  // The peak is in KiB, so 1 << 20 of them is 1 GiB.
  EXPECT_LT(outcome.peak_kib, uint64_t{1} << 20);
  std::printf("[ peak ] never-ending assayer reply: %llu KiB\n", static_cast<unsigned long long>(outcome.peak_kib));
}

// Relies on nothing listening on port 1 of the loopback address.
TEST(ChatCompletion, UnreachableServer) {
  auto r = call_once(config_for("http://127.0.0.1:1"), new_chat_call("s", "u", 5, 0.2f, 0.9f, 40, nullptr));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "error sending request for url (http://127.0.0.1:1/v1/chat/completions)");
}

TEST(ChatCompletion, SilentServerIsCutOffByTheLimits) {
  models::HttpLimits shortest{std::chrono::milliseconds(2000), std::chrono::milliseconds(200),
                              std::chrono::milliseconds(200)};
  Script silent = json_reply(200, "OK", "");
  // With no response head, the failure counts as one of sending, and the error names the address.
  silent.silent_before_head = true;
  FixtureServer before(silent);
  auto r = call_once(config_for(before.base_url()), new_chat_call("s", "u", 5, 0.2f, 0.9f, 40, nullptr), shortest);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "error sending request for url (" + before.base_url() + "/v1/chat/completions)");

  // Here the head and the start of the JSON arrive before the silence, so the same limits end in
  // the decoding error, without an address.
  Script stalls = json_reply(200, "OK", "{\"choices\":");
  stalls.chunked = true;
  stalls.silent_after_pieces = true;
  FixtureServer after(stalls);
  auto r2 = call_once(config_for(after.base_url()), new_chat_call("s", "u", 5, 0.2f, 0.9f, 40, nullptr), shortest);
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error(), "error decoding response body");
}

}  // namespace
}  // namespace tamsel::eval
