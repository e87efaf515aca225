// Local server requests and stream lines; the price table.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "models/conversation.h"
#include "models/models.h"

namespace tamsel::models {
namespace {

using test::msg;
using T = TextStreamEvent;

// The three members are base address, model id and key. The non-empty key is what makes the
// Authorization header appear wherever this endpoint is used, while JsonRequestValues builds its
// own endpoint with an empty key.
const LocalEndpoint kEndpoint{"http://127.0.0.1:4321", "gemma4-e4b-it-local", "launch-key"};

TEST(Local, RequestsEqualTheGoldens) {
  LocalSampling s{json::Value::object(), 0.2f, 0.9f, 768, 40};
  // The schema member is optional. It was initialised with an empty object, so the arrow has a
  // value to reach; with std::nullopt this line would be undefined behaviour.
  s.schema->set("type", json::Value("object"));
  std::string plain = test::render(build_local_json_request(kEndpoint, "sys", "user", s));
  EXPECT_EQ(plain, test::golden("local_plain", plain));
  std::string chat = test::render(build_local_chat_request(kEndpoint, "sys", test::shared_conversation()));
  EXPECT_EQ(chat, test::golden("local_tool", chat));
}

TEST(Local, JsonRequestValues) {
  // The members are schema, temperature, top_p, max_tokens and top_k. JSON has no NaN, so top_p
  // must come out as null. The float 0.3f is widened to double before it is written, which gives
  // 0.30000001192092896. With no schema the body has no response_format.
  LocalSampling s{std::nullopt, 0.3f, std::numeric_limits<float>::quiet_NaN(), 2048, 40};
  auto r = build_local_json_request(LocalEndpoint{"http://127.0.0.1:1", "m", ""}, "", "", s);
  EXPECT_EQ(request_body_text(r.body),
            "{\"max_tokens\":2048,\"messages\":[{\"content\":\"\",\"role\":\"system\"},"
            "{\"content\":\"\",\"role\":\"user\"}],\"model\":\"m\",\"stream\":true,"
            "\"temperature\":0.30000001192092896,\"top_k\":40,\"top_p\":null}");
  EXPECT_EQ(r.url, "http://127.0.0.1:1/v1/chat/completions");
  // Without a key no authorization header is sent.
  EXPECT_EQ(r.headers, (Headers{{"Content-Type", "application/json"}}));
  EXPECT_EQ(local_headers(kEndpoint),
            (Headers{{"Content-Type", "application/json"}, {"Authorization", "Bearer launch-key"}}));
}

// An empty user message, a tool result without a call id and a role in the wrong case are each
// dropped, yet the system message stays even when its text is empty.
TEST(Local, ChatRequestWithOnlyTheSystemPrompt) {
  auto r = build_local_chat_request(kEndpoint, "", {msg("user", ""), msg("tool", "x"), msg("User", "caps")});
  EXPECT_EQ(request_body_text(*r.body.find("messages")), "[{\"content\":\"\",\"role\":\"system\"}]");
  // The text is exactly 0.45, so the chat default has to be held as a double. A float would print
  // its rounding error, as temperature does in JsonRequestValues.
  EXPECT_EQ(request_body_text(*r.body.find("temperature")), "0.45");
  EXPECT_EQ(request_body_text(*r.body.find("top_p")), "0.95");
  EXPECT_EQ(r.body.find("response_format"), nullptr);
}

TEST(Local, StreamLines) {
  struct Case {
    const char* data;
    T expected;
  };
  // An error key wins by its presence, even with a null value, and an empty message is kept
  // instead of being replaced by the fallback text. Text wins over finish_reason: the line with
  // "hi" and "stop" gives only the text, so the end has to come from another line.
  const std::vector<Case> cases = {
      {"[DONE]", T::done()},
      {"nope", T::skip()},
      {"[1]", T::skip()},
      {"{\"error\":\"x\"}", T::error("local Gemma stream error")},
      {"{\"error\":null}", T::error("local Gemma stream error")},
      {"{\"error\":{\"message\":\"Compute error\"}}", T::error("Compute error")},
      {"{\"error\":{\"message\":\"\"}}", T::error("")},
      {"{\"choices\":[{\"delta\":{\"content\":\"hi\"},\"finish_reason\":\"stop\"}]}", T::make_text("hi")},
      {"{\"choices\":[{\"delta\":{\"content\":\"\"},\"finish_reason\":null}]}", T::skip()},
      {"{\"choices\":[{\"delta\":{},\"finish_reason\":\"stop\"}]}", T::done()},
      {"{\"choices\":[]}", T::skip()},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_local_stream_line(c.data), c.expected) << c.data;
}

TEST(Local, RetryableErrors) {
  struct Case {
    AppError error;
    bool retry;
  };
  // The status number alone does not decide. "503 service unavailable" is refused without the
  // gemma_local prefix, and 429 is refused with it. A compute error needs no prefix.
  const std::vector<Case> cases = {
      {AppError::api("gemma_local extract 503 Service Unavailable: busy"), true},
      {AppError::api("gemma_local api 500 Internal Server Error: x"), true},
      {AppError::api("Compute error in the graph"), true},
      {AppError::http("502 Bad Gateway"), true},
      {AppError::api("gemma_local api 504 Gateway Timeout: "), true},
      {AppError::api("503 service unavailable"), false},
      {AppError::api("gemma_local api 429 Too Many Requests: slow down"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_retryable_local_error(c.error), c.retry) << c.error.display();
}

TEST(Price, Lookup) {
  // The counts are calls, input low and high, output low and high, then cached low and high. The
  // low total here is thus the sum of the input and output prices per million tokens.
  TokenTally t{1, 1'000'000, 2'000'000, 1'000'000, 1'000'000, 0, 0};
  struct Case {
    const char* provider;
    const char* model;
    std::optional<double> low;  // with 1M input and 1M output tokens, nothing cached
    const char* note;
  };
  const char* no_price = "No price table entry for this model; token counts only.";
  // Model ids match in any letter case but provider ids do not. A dated suffix on claude-opus-5
  // finds no price, and "8b" in a name is not enough for Groq, as compound-8b shows. Narrower
  // names need their own result: command-a-reasoning must not get the command-a price.
  const std::vector<Case> cases = {
      {"anthropic", "Claude-Opus-5", 30, "Anthropic Claude Opus 5 standard API pricing."},
      {"anthropic", "claude-opus-5-20260101", std::nullopt, no_price},
      {"xai", "grok-4-fast", 18, "Approximate xAI Grok flagship API pricing."},
      {"xai", "grok-build-mini", 12, "Approximate xAI Grok Build API pricing."},
      {"groq", "compound-8b", std::nullopt, no_price},
      {"groq", "llama-3.3-70b-versatile", 1.4, "Approximate Groq hosted 70B model pricing."},
      {"groq", "llama-3.1-8b-instant", 0.13, "Approximate Groq hosted 8B model pricing."},
      {"groq", "openai/gpt-oss-120b", 0.9, "Approximate Groq GPT-OSS 120B pricing."},
      {"cohere", "command-a-reasoning", 12.5, "Approximate Cohere premium Command pricing."},
      {"cohere", "command-a-03", 10, "Approximate Cohere Command A pricing."},
      {"cohere", "aya", std::nullopt, no_price},
      {"Anthropic", "claude-opus-5", std::nullopt, no_price},
      {"mistral", "large", std::nullopt, no_price},
  };
  for (const auto& c : cases) {
    CostEstimate e = model_price(c.provider, c.model, "Codex extraction", t);
    EXPECT_EQ(e.pricing_note, c.note) << c.model;
    EXPECT_EQ(e.model, c.model);
    // This has to stop the test on a mismatch, because the block below dereferences both
    // optionals.
    ASSERT_EQ(e.total_usd_low.has_value(), c.low.has_value()) << c.model;
    if (c.low) {
      EXPECT_NEAR(*e.total_usd_low, *c.low, 1e-9) << c.model;
    }
  }
}

TEST(Price, FormulaAndJson) {
  // The low case has 600,000 uncached and 400,000 cached input tokens. In the high case 5,000,000
  // cached is cut to 1,000,000, which leaves none uncached. More cached input costs less, so the
  // high total of 3.5 is below the low total of 6.2.
  TokenTally t{3, 1'000'000, 1'000'000, 100'000, 100'000, 400'000, 5'000'000};
  CostEstimate e = model_price("openai", "gpt-5.6-sol", "Thread extraction", t);
  // A cached count above the input count counts as the input count.
  EXPECT_EQ(serialize_cost_estimate(e),
            "{\"provider\":\"openai\",\"model\":\"gpt-5.6-sol\",\"operation\":\"Thread extraction\","
            "\"call_count\":3,\"input_tokens_low\":1000000,\"input_tokens_high\":1000000,"
            "\"output_tokens_low\":100000,\"output_tokens_high\":100000,"
            "\"cached_input_tokens_low\":400000,\"cached_input_tokens_high\":5000000,"
            "\"total_usd_low\":6.2,\"total_usd_high\":3.5,"
            "\"pricing_note\":\"OpenAI GPT-5.6 Sol standard API pricing.\"}");
  // A local model costs a known zero, written as 0.0, whereas an unknown provider has no total at
  // all and is written as null.
  CostEstimate local = model_price("gemma_local", "anything", "Codex extraction", TokenTally{});
  std::string j = serialize_cost_estimate(local);
  EXPECT_NE(j.find("\"total_usd_low\":0.0,\"total_usd_high\":0.0,"
                   "\"pricing_note\":\"Local model: no API token cost.\""),
            std::string::npos)
      << j;
  CostEstimate none = model_price("nobody", "m", "op", TokenTally{});
  EXPECT_NE(serialize_cost_estimate(none).find("\"total_usd_low\":null,\"total_usd_high\":null"),
            std::string::npos);
  // The assignment fills the empty optional, so this null comes from writing a number that is not
  // finite, not from a missing total.
  none.total_usd_low = std::numeric_limits<double>::infinity();
  EXPECT_NE(serialize_cost_estimate(none).find("\"total_usd_low\":null"), std::string::npos);
}

}  // namespace
}  // namespace tamsel::models
