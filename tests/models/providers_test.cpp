// The cloud clients: request goldens and stream-line tables.
#include <gtest/gtest.h>

#include "models/conversation.h"
#include "models/models.h"

namespace tamsel::models {
namespace {

using test::msg;
using test::render;
using test::shared_conversation;
using E = ChatStreamEvent;
using T = TextStreamEvent;

// This is the row for clients whose tables need no event name. The plain parser gives exactly one
// result per line, while the tool parser gives a list that may be empty or hold several events in
// order.
struct LineCase {
  const char* data;
  T plain;
  std::vector<E> tool;
};

// Each case gives a data line (and, where the client reads it, an event name) with the
// plain and the tool parser's results.
template <class Case>
void check_lines(const ModelProvider& p, const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    std::string_view event;
    // The check is made at compile time for each row type, so rows without an event member leave
    // the view empty. It works only because this is a template: in an ordinary function, naming a
    // missing member would not compile.
    if constexpr (requires { c.event; }) event = c.event;
    // Both parsers get the same line, so a row also records where they disagree on purpose.
    EXPECT_EQ(p.parse_stream_line(event, c.data), c.plain) << event << " " << c.data;
    EXPECT_EQ(p.parse_tool_stream_line(event, c.data), c.tool) << event << " " << c.data;
  }
}

struct NamedProvider {
  const char* name;
  std::unique_ptr<ModelProvider> provider;
};

std::vector<NamedProvider> all_providers() {
  std::vector<NamedProvider> out;
  // Each row owns its client through a unique_ptr and can only be moved. Filling the vector from a
  // braced list of rows would need copies and would not compile.
  out.push_back({"anthropic", std::make_unique<AnthropicProvider>()});
  out.push_back({"openai", std::make_unique<OpenAiProvider>()});
  out.push_back({"gemini", std::make_unique<GeminiProvider>()});
  out.push_back({"groq", std::make_unique<GroqProvider>()});
  out.push_back({"cohere", std::make_unique<CohereProvider>()});
  return out;
}

TEST(Providers, RequestsEqualTheGoldens) {
  // The temporary vector lives until the loop ends, so the references to its name and client stay
  // valid in the body.
  for (auto& [name, p] : all_providers()) {
    std::string plain = render(p->build_request("model-x", "key-1", "You are Veyra.", "Summarise."));
    EXPECT_EQ(plain, test::golden(std::string(name) + "_plain", plain)) << name;
    auto tool = p->build_tool_request("model-x", "key-1", "You are Veyra.", shared_conversation());
    // The tool request comes back in a wrapper that may be empty, so it is checked before it is
    // dereferenced below.
    ASSERT_TRUE(tool.has_value()) << name;
    std::string text = render(*tool);
    // The golden's name is the provider id plus a suffix, for example "groq_plain" and
    // "groq_tool". Renaming a row in all_providers therefore also changes which golden it is
    // compared with.
    EXPECT_EQ(text, test::golden(std::string(name) + "_tool", text)) << name;
  }
}

// xAI has no goldens of its own in RequestsEqualTheGoldens. This comparison ties it to the OpenAI
// client instead, so a change to the shared request format reaches both, and only the address may
// differ.
TEST(Providers, XaiEqualsOpenAiButTheHost) {
  OpenAiProvider openai;
  XaiProvider xai;
  auto a = openai.build_tool_request("grok-4", "k", "s", shared_conversation());
  auto b = xai.build_tool_request("grok-4", "k", "s", shared_conversation());
  EXPECT_EQ(a->url, "https://api.openai.com/v1/responses");
  EXPECT_EQ(b->url, "https://api.x.ai/v1/responses");
  EXPECT_EQ(a->headers, b->headers);
  EXPECT_EQ(request_body_text(a->body), request_body_text(b->body));
  auto c = openai.build_request("m", "k", "s", "u");
  auto d = xai.build_request("m", "k", "s", "u");
  EXPECT_EQ(request_body_text(c.body), request_body_text(d.body));
  // An event name alone is enough to end the stream here, which shows that xAI reads the same
  // named events as the OpenAI client.
  EXPECT_EQ(xai.parse_stream_line("response.completed", "{}"), T::done());
}

TEST(Providers, ProviderForKnowsExactlySixIds) {
  ApiHosts hosts;
  // Only one host is replaced. The Groq client must pick it up while the xAI client, built from
  // the same ApiHosts, keeps its default.
  hosts.groq = "http://127.0.0.1:9";
  for (const char* id : {"anthropic", "openai", "xai", "gemini", "groq", "cohere"})
    EXPECT_TRUE(provider_for(id, hosts).has_value()) << id;
  auto groq = provider_for("groq", hosts);
  // The host is only the front part of the address. Groq's own path, which starts with /openai, is
  // still added after it.
  EXPECT_EQ((*groq)->build_request("m", "k", "s", "u").url,
            "http://127.0.0.1:9/openai/v1/chat/completions");
  auto xai = provider_for("xai", hosts);
  EXPECT_EQ((*xai)->build_request("m", "k", "s", "u").url, "https://api.x.ai/v1/responses");
  // The match is exact, including letter case. The local server is refused too, since its requests
  // are built by the build_local functions and not by a ModelProvider.
  for (const char* id : {"gemma_local", "OpenAI", ""}) {
    auto p = provider_for(id, hosts);
    ASSERT_FALSE(p.has_value()) << id;
    // The id is repeated in the error as it was given, so for the empty id the message ends right
    // after the colon and space.
    EXPECT_EQ(p.error().display(), std::string("invalid argument: unknown provider: ") + id);
  }
}

TEST(Providers, HostsComeFromTheEnvironmentRule) {
  std::map<std::string, std::string> env = {
      {"TAMSEL_API_BASE_ANTHROPIC", "http://127.0.0.1:8080/"},
      {"TAMSEL_API_BASE_OPENAI", ""},
      {"TAMSEL_API_BASE_GEMINI", "http://127.0.0.1:1//"},
  };
  // The rule receives its lookup as a function, so the test feeds it a map and does not depend on
  // the variables of the machine it runs on. A name missing from the map is reported as
  // std::nullopt, which is distinct from the empty string stored for OpenAI.
  ApiHosts h = api_hosts_from([&](const char* n) -> std::optional<std::string> {
    auto it = env.find(n);
    if (it == env.end()) return std::nullopt;
    return it->second;
  });
  // One trailing slash is removed, because the clients append paths that start with a slash.
  EXPECT_EQ(h.anthropic, "http://127.0.0.1:8080");
  // A variable that is set but empty counts as unset and gives the default host.
  EXPECT_EQ(h.openai, "https://api.openai.com");
  // Only a single slash is cut: of the two at the end, one is left.
  EXPECT_EQ(h.gemini, "http://127.0.0.1:1/");
  EXPECT_EQ(h.xai, "https://api.x.ai");
  EXPECT_EQ(h.groq, "https://api.groq.com");
  EXPECT_EQ(h.cohere, "https://api.cohere.com");
  EXPECT_EQ(AnthropicProvider(h.anthropic).build_request("m", "k", "s", "u").url,
            "http://127.0.0.1:8080/v1/messages");
}

TEST(Tools, TableHasNineRowsInOrderWithSortedSchemas) {
  std::vector<std::string> names;
  for (const auto& t : ASSISTANT_TOOLS) names.emplace_back(t.name);
  // The order is part of the contract checked here. The checks below also pick rows by position,
  // so a tool inserted in the middle shifts their indexes as well as this list.
  EXPECT_EQ(names, (std::vector<std::string>{"search_book", "read_chapter", "list_chapters",
                                             "get_chapter_metadata", "get_chapter_stats",
                                             "get_manuscript_stats", "list_codex_entries",
                                             "read_codex_entry", "get_writing_stats"}));
  // This builds the schema of one row and writes it as text. Object keys come out in alphabetical
  // order whatever order the schema was built in, so the expected strings must be sorted too.
  auto written = [](std::size_t i) { return request_body_text(ASSISTANT_TOOLS[i].schema()); };
  // Only query is required. The three switches are optional and state their default of false, so a
  // model may leave them out.
  EXPECT_EQ(written(0),
            "{\"properties\":{\"case_sensitive\":{\"default\":false,\"type\":\"boolean\"},"
            "\"query\":{\"description\":\"Literal text or regex to search for.\",\"type\":\"string\"},"
            "\"regex\":{\"default\":false,\"description\":\"True if query should be treated as a "
            "regex.\",\"type\":\"boolean\"},\"whole_word\":{\"default\":false,\"type\":\"boolean\"}},"
            "\"required\":[\"query\"],\"type\":\"object\"}");
  // A tool without parameters still has both an empty properties object and an empty required
  // list; neither key is dropped.
  EXPECT_EQ(written(2), "{\"properties\":{},\"required\":[],\"type\":\"object\"}");
  EXPECT_EQ(written(3),
            "{\"properties\":{\"file\":{\"type\":\"string\"}},\"required\":[\"file\"],\"type\":\"object\"}");
  // The filter is optional, so required is empty although a property exists, and the enum limits
  // the accepted kinds to four.
  EXPECT_EQ(written(6),
            "{\"properties\":{\"kind\":{\"description\":\"Optional: filter by codex kind.\",\"enum\":"
            "[\"character\",\"place\",\"lore\",\"note\"],\"type\":\"string\"}},\"required\":[],"
            "\"type\":\"object\"}");
  EXPECT_EQ(written(7),
            "{\"properties\":{\"id\":{\"description\":\"Codex entry id, e.g. "
            "\\\"char-alaric-123456\\\".\",\"type\":\"string\"}},\"required\":[\"id\"],\"type\":\"object\"}");
  EXPECT_EQ(ASSISTANT_TOOLS[1].description,
            "Read the full markdown text of a chapter. Use `file` as returned by other tools "
            "(relative path like \"chapters/003-the-ascent.md\"). Prefer this over search_book "
            "when you need a whole chapter's text.");
}

// ---------------------------------------------------------------------------------------
// Conversation edge cases beyond the shared conversation.

std::string body_of(const ModelProvider& p, const std::vector<ChatInMessage>& messages,
                    std::string_view key, std::string system = "S") {
  // Model and key are fixed because the callers look only at one top-level field of the body. The
  // system prompt defaults to "S", so a case that needs it empty has to say so.
  auto r = p.build_tool_request("m", "k", system, messages);
  const json::Value* v = r->body.find(key);
  // A missing field gives a marker that cannot be mistaken for a value, since no JSON text starts
  // with an angle bracket.
  return v ? request_body_text(*v) : "<absent>";
}

TEST(Anthropic, ConversationEdgeCases) {
  AnthropicProvider p;
  // Empty user content and an empty assistant turn are left out; tool results after the
  // empty assistant turn are still gathered.
  EXPECT_EQ(body_of(p, {msg("user", ""), msg("assistant", ""), msg("tool", "r", "c1"),
                        msg("tool", "x"), msg("tool", "r2", "c2")},
                    "messages"),
            "[{\"content\":[{\"content\":\"r\",\"tool_use_id\":\"c1\",\"type\":\"tool_result\"},"
            "{\"content\":\"r2\",\"tool_use_id\":\"c2\",\"type\":\"tool_result\"}],\"role\":\"user\"}]");
  // Tool messages first in the list are dropped; arguments "" give {}.
  EXPECT_EQ(body_of(p, {msg("tool", "r", "c1"), msg("assistant", "", std::nullopt, {{"c1", "n", ""}})},
                    "messages"),
            "[{\"content\":[{\"id\":\"c1\",\"input\":{},\"name\":\"n\",\"type\":\"tool_use\"}],"
            "\"role\":\"assistant\"}]");
  // An empty system prompt is still sent as a one-element list of text blocks, because the
  // cache_control mark sits on the block and not on the request.
  EXPECT_EQ(body_of(p, {}, "system", ""),
            "[{\"cache_control\":{\"type\":\"ephemeral\"},\"text\":\"\",\"type\":\"text\"}]");
}

// Keys for tool calls are "anth-" plus the block index. An index that is missing, negative or
// fractional, such as -1 or 1.5, falls back to 0. Argument fragments are passed on as raw text,
// since a piece like {"q is not valid JSON until the rest has arrived.
TEST(Anthropic, StreamLines) {
  AnthropicProvider p;
  using Case = LineCase;
  // The two parsers differ on an empty text_delta: the plain one returns an empty text, the tool
  // one returns nothing. A block stop gives a call end whatever kind of block it closes, because
  // the line carries only an index. An end can therefore arrive without a start before it. An id
  // that is not a string becomes an empty one.
  const std::vector<Case> cases = {
      {"not json", T::skip(), {}},
      {"[1]", T::skip(), {}},
      {"{\"type\":3}", T::skip(), {}},
      {"{\"type\":\"error\",\"error\":{\"message\":\"overloaded\"}}", T::error("overloaded"),
       {E::error("overloaded")}},
      {"{\"type\":\"error\",\"error\":{\"message\":\"\"}}", T::error(""), {E::error("")}},
      {"{\"type\":\"error\",\"error\":\"text\"}", T::error("unknown anthropic error"),
       {E::error("unknown anthropic error")}},
      {"{\"type\":\"error\",\"error\":{}}", T::error("unknown anthropic error"),
       {E::error("unknown anthropic error")}},
      {"{\"type\":\"message_stop\"}", T::done(), {E::done()}},
      {"{\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"hi\"}}",
       T::make_text("hi"), {E::text_delta("hi")}},
      {"{\"type\":\"content_block_delta\",\"delta\":{\"type\":\"text_delta\",\"text\":\"\"}}",
       T::make_text(""), {}},
      {"{\"type\":\"content_block_start\",\"index\":1,\"content_block\":{\"type\":\"text\"}}",
       T::skip(), {}},
      {"{\"type\":\"content_block_start\",\"index\":1,\"content_block\":{\"type\":\"tool_use\","
       "\"id\":\"tu_1\",\"name\":\"search_book\"}}",
       T::skip(), {E::tool_call_start("anth-1", "tu_1", "search_book")}},
      {"{\"type\":\"content_block_start\",\"index\":2,\"content_block\":{\"type\":\"tool_use\",\"id\":5}}",
       T::skip(), {E::tool_call_start("anth-2", "", "")}},
      {"{\"type\":\"content_block_stop\",\"index\":0}", T::skip(), {E::tool_call_end()}},
      {"{\"type\":\"content_block_delta\",\"index\":2,\"delta\":{\"type\":\"input_json_delta\","
       "\"partial_json\":\"{\\\"q\"}}",
       T::skip(), {E::tool_call_args("anth-2", "{\"q")}},
      {"{\"type\":\"content_block_delta\",\"delta\":{\"type\":\"input_json_delta\",\"partial_json\":\"\"}}",
       T::skip(), {E::tool_call_args("anth-0", "")}},
      {"{\"type\":\"content_block_delta\",\"index\":-1,\"delta\":{\"type\":\"input_json_delta\","
       "\"partial_json\":\"x\"}}",
       T::skip(), {E::tool_call_args("anth-0", "x")}},
      {"{\"type\":\"content_block_delta\",\"index\":1.5,\"delta\":{\"type\":\"input_json_delta\","
       "\"partial_json\":\"x\"}}",
       T::skip(), {E::tool_call_args("anth-0", "x")}},
      {"{\"type\":\"message_start\"}", T::skip(), {}},
  };
  // These rows have no event member, so each line is parsed with an empty event name and the type
  // inside the data has to decide.
  check_lines(p, cases);
}

// A service's error message inside a stream that repeats a held key gives "[key]" in its
// place, in the plain and the tool readers of every client and of the local server.
TEST(StreamErrors, AHeldKeyInAServicesMessageLeavesAsAPlaceholder) {
  const std::string key = "sk-in-stream-9b1e44d0";
  // The key must be registered before any line is parsed. The parsers take no key argument, so the
  // replacement depends on this state held outside the clients.
  keys::remember_key(key);
  const std::string message = "bad key " + key + " refused";
  // Quoting escapes the message and adds the surrounding quotes, so it can be joined into the
  // lines below and still give valid JSON.
  const std::string quoted = json::quote(message);
  struct Case {
    const char* provider;
    const char* event;
    // The line is built at run time from the quoted message, so the row has to own it as a string;
    // a pointer into the temporary would dangle.
    std::string data;
  };
  const std::vector<Case> cases{
      {"anthropic", "", "{\"type\":\"error\",\"error\":{\"message\":" + quoted + "}}"},
      {"openai", "error", "{\"message\":" + quoted + "}"},
      {"gemini", "", "{\"error\":{\"message\":" + quoted + "}}"},
      {"groq", "", "{\"error\":{\"message\":" + quoted + "}}"},
      {"cohere", "", "{\"error\":{\"message\":" + quoted + "}}"},
  };
  for (const Case& c : cases) {
    auto p = provider_for(c.provider, ApiHosts{});
    ASSERT_TRUE(p.has_value());
    const T plain = (*p)->parse_stream_line(c.event, c.data);
    EXPECT_EQ(plain.kind, T::Kind::Error) << c.provider;
    EXPECT_EQ(plain.text, "bad key [key] refused") << c.provider;
    const std::vector<E> tool = (*p)->parse_tool_stream_line(c.event, c.data);
    // The error must be the only event, and the size is asserted first because the next lines read
    // element 0.
    ASSERT_EQ(tool.size(), 1u) << c.provider;
    EXPECT_EQ(tool[0].kind, E::Kind::Error) << c.provider;
    EXPECT_EQ(tool[0].text, "bad key [key] refused") << c.provider;
  }
  // The local server is reached through a free function instead of provider_for, so it is checked
  // apart from the table.
  const T local = parse_local_stream_line("{\"error\":{\"message\":" + quoted + "}}");
  EXPECT_EQ(local.kind, T::Kind::Error);
  EXPECT_EQ(local.text, "bad key [key] refused");
}

TEST(OpenAi, ConversationEdgeCases) {
  OpenAiProvider p;
  // Unlike the Anthropic client, this one keeps an empty user message and a tool result that no
  // call precedes. An empty assistant turn without calls is still left out. Arguments travel as a
  // string here, so "not json" passes unchanged and is not parsed into an object. The system
  // prompt does not appear in this list.
  EXPECT_EQ(body_of(p, {msg("user", ""), msg("tool", "r", "c1"), msg("assistant", ""),
                        msg("assistant", "", std::nullopt, {{"c2", "n", "not json"}})},
                    "input"),
            "[{\"content\":[{\"text\":\"\",\"type\":\"input_text\"}],\"role\":\"user\"},"
            "{\"call_id\":\"c1\",\"output\":\"r\",\"type\":\"function_call_output\"},"
            "{\"arguments\":\"not json\",\"call_id\":\"c2\",\"name\":\"n\",\"type\":\"function_call\"}]");
}

TEST(OpenAi, StreamLines) {
  OpenAiProvider p;
  // This client chooses by the event name, so its rows carry one, which check_lines detects and
  // passes on. The same delta data with an empty name is skipped.
  struct Case {
    const char* event;
    const char* data;
    T plain;
    std::vector<E> tool;
  };
  const std::string incomplete = "openai response incomplete";
  // The plain parser can act on the event name alone: response.completed ends the stream even if
  // its data is not JSON. The tool parser needs readable data and gives nothing for the same line.
  // response.incomplete also splits them, being a normal end for plain text but an error for the
  // tool reader. In an error event, a top-level message that is not a string blocks the nested
  // one, so the 7 leads to the fallback text and not to "inner". A call whose item id is empty is
  // not started.
  const std::vector<Case> cases = {
      {"response.output_text.delta", "{\"delta\":\"hi\"}", T::make_text("hi"), {E::text_delta("hi")}},
      {"response.output_text.delta", "{\"delta\":\"\"}", T::skip(), {}},
      {"response.output_text.delta", "nope", T::skip(), {}},
      {"", "{\"delta\":\"hi\"}", T::skip(), {}},
      {"response.completed", "{}", T::done(), {E::done()}},
      {"response.completed", "not json", T::done(), {}},
      {"response.incomplete", "{}", T::done(), {E::error(incomplete)}},
      {"response.failed", "{}", T::error(incomplete), {E::error(incomplete)}},
      {"response.failed", "garbage", T::error(incomplete), {}},
      {"response.failed", "{\"response\":{\"error\":{\"message\":\"quota\"}}}", T::error("quota"),
       {E::error("quota")}},
      {"response.incomplete", "{\"response\":{\"error\":{\"message\":\"cut\"}}}", T::done(),
       {E::error("cut")}},
      {"error", "{\"message\":\"bad key\"}", T::error("bad key"), {E::error("bad key")}},
      {"error", "{\"error\":{\"message\":\"inner\"}}", T::error("inner"), {E::error("inner")}},
      {"error", "{\"message\":7,\"error\":{\"message\":\"inner\"}}", T::error("unknown openai error"),
       {E::error("openai stream error")}},
      {"error", "{\"error\":{\"message\":null}}", T::error("unknown openai error"),
       {E::error("openai stream error")}},
      {"error", "[1]", T::error("unknown openai error"), {E::error("openai stream error")}},
      {"error", "not json", T::error("openai stream error"), {}},
      {"error", "{\"message\":\"\"}", T::error(""), {E::error("")}},
      {"response.output_item.added",
       "{\"item\":{\"type\":\"function_call\",\"id\":\"fc_1\",\"call_id\":\"call_9\",\"name\":\"read_chapter\"}}",
       T::skip(), {E::tool_call_start("fc_1", "call_9", "read_chapter")}},
      {"response.output_item.added", "{\"item\":{\"type\":\"function_call\",\"id\":\"\"}}", T::skip(), {}},
      {"response.output_item.added", "{\"item\":{\"type\":\"message\",\"id\":\"m1\"}}", T::skip(), {}},
      {"response.output_item.added", "{\"item\":{\"type\":\"function_call\",\"id\":\"fc_2\"}}",
       T::skip(), {E::tool_call_start("fc_2", "", "")}},
      {"response.function_call_arguments.delta", "{\"item_id\":\"fc_1\",\"delta\":\"{\\\"a\"}",
       T::skip(), {E::tool_call_args("fc_1", "{\"a")}},
      {"response.function_call_arguments.delta", "{\"item_id\":\"fc_1\",\"delta\":\"\"}", T::skip(), {}},
      {"response.function_call_arguments.delta", "{\"item_id\":\"\",\"delta\":\"x\"}", T::skip(), {}},
      {"response.function_call_arguments.done", "{\"item_id\":\"fc_1\",\"arguments\":\"{}\"}",
       T::skip(), {E::tool_call_end()}},
      {"response.function_call_arguments.done", "{}", T::skip(), {}},
      {"response.created", "{}", T::skip(), {}},
  };
  check_lines(p, cases);
}

// The id is percent-encoded as a single segment: the slash becomes %2F and the space %20.
// Unencoded, "a/b c" would add a path level and change the address. Letters, digits and the marks
// - . _ ~ stay as they are.
TEST(Gemini, ModelIdIsOnePathSegment) {
  GeminiProvider p("http://h");
  EXPECT_EQ(p.build_request("a/b c", "k", "s", "u").url,
            "http://h/v1beta/models/a%2Fb%20c:streamGenerateContent?alt=sse");
  EXPECT_EQ(p.build_tool_request("gemini-3.6-flash_x~y", "k", "s", {})->url,
            "http://h/v1beta/models/gemini-3.6-flash_x~y:streamGenerateContent?alt=sse");
}

TEST(Gemini, ConversationEdgeCases) {
  GeminiProvider p;
  // Gemini's result carries a function name and no call id, so the name is looked up from earlier
  // calls. When c1 is used twice the first name stays, hence "first" in all its results, and an id
  // that no call used gives "unknown". A result that parses as JSON is sent as that value, such as
  // 42, and other text is wrapped under result. The empty assistant turn sends nothing itself but
  // splits the results into two user entries. The leading tool message is dropped.
  EXPECT_EQ(
      body_of(p,
              {msg("tool", "lost", "c1"), msg("assistant", "", std::nullopt, {{"c1", "first", "{}"}}),
               msg("assistant", "", std::nullopt, {{"c1", "second", "\"s\""}}),
               msg("tool", "42", "c1"), msg("tool", "x", "nobody"), msg("assistant", ""),
               msg("tool", "{\"b\":1,\"a\":2}", "c1")},
              "contents"),
      "[{\"parts\":[{\"functionCall\":{\"args\":{},\"name\":\"first\"}}],\"role\":\"model\"},"
      "{\"parts\":[{\"functionCall\":{\"args\":\"s\",\"name\":\"second\"}}],\"role\":\"model\"},"
      "{\"parts\":[{\"functionResponse\":{\"name\":\"first\",\"response\":42}},"
      "{\"functionResponse\":{\"name\":\"unknown\",\"response\":{\"result\":\"x\"}}}],\"role\":\"user\"},"
      "{\"parts\":[{\"functionResponse\":{\"name\":\"first\",\"response\":{\"a\":2,\"b\":1}}}],"
      "\"role\":\"user\"}]");
  // An empty system prompt still gives one text part, so the field is never left without parts in
  // this case.
  EXPECT_EQ(body_of(p, {}, "systemInstruction", ""), "{\"parts\":[{\"text\":\"\"}]}");
}

TEST(Gemini, PlainStreamLines) {
  GeminiProvider p;
  struct Case {
    const char* data;
    T expected;
  };
  // "[DONE]" means nothing to this client and is skipped like other text that is not an object.
  // Only the first part is read, so "later" behind a function call is not found, and a
  // finishReason does not end the plain stream. An error wins over candidates on the same line,
  // and a null error still counts as one. Blanks around the JSON are allowed.
  const std::vector<Case> cases = {
      {"", T::skip()},
      {"   ", T::skip()},
      {"[DONE]", T::skip()},
      {"[1]", T::skip()},
      {" {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"hi\"}]}}]} ", T::make_text("hi")},
      {"{\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"\"}]},\"finishReason\":\"STOP\"}]}", T::skip()},
      {"{\"candidates\":[{\"content\":{\"parts\":[{\"functionCall\":{}},{\"text\":\"later\"}]}}]}", T::skip()},
      {"{\"candidates\":[]}", T::skip()},
      {"{\"error\":null}", T::error("unknown gemini error")},
      {"{\"error\":{\"message\":\"quota\"}}", T::error("quota")},
      {"{\"error\":{\"message\":\"\"}}", T::error("")},
      {"{\"error\":{\"code\":4},\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"x\"}]}}]}",
       T::error("unknown gemini error")},
  };
  for (const auto& c : cases) EXPECT_EQ(p.parse_stream_line("", c.data), c.expected) << c.data;
}

TEST(Gemini, ToolStreamLines) {
  // The clock is passed in and fixed, so the time part of the generated keys is known to be 1700
  // and only the counter can tell two lines apart.
  GeminiProvider p("https://h", [] { return uint64_t{1700}; });
  struct Case {
    const char* data;
    std::vector<E> expected;  // keys of calls written "K{k}" and checked apart
  };
  // Gemini lines are read without an event name, so the helper passes an empty one.
  auto events = [&](const char* data) { return p.parse_tool_stream_line("", data); };
  EXPECT_EQ(events("not json"), std::vector<E>{});
  EXPECT_EQ(events("{\"error\":null}"), (std::vector<E>{E::error("unknown gemini error")}));
  EXPECT_EQ(events("{\"candidates\":[1]}"), std::vector<E>{});
  // Unlike the plain parser, the tool parser reports the end from finishReason, and does so even
  // if the candidate has no content.
  EXPECT_EQ(events("{\"candidates\":[{\"finishReason\":\"MAX_TOKENS\"}]}"), (std::vector<E>{E::done()}));
  // A part with a text field is treated as text even when the text is empty, so the function call
  // beside it gives no events.
  EXPECT_EQ(events("{\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"\",\"functionCall\":{\"name\":\"x\"}}]}}]}"),
            std::vector<E>{});

  auto got = events(
      "{\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"a\"},7,"
      "{\"functionCall\":{\"name\":\"search_book\",\"args\":{\"query\":\"x\",\"case_sensitive\":true}}},"
      "{\"functionCall\":{\"name\":\"list_chapters\"}},{\"functionCall\":{\"args\":\"s\"}}]},"
      "\"finishReason\":\"STOP\"}]}");
  // One text event, three events for each of three calls and the final end make 11. The 7 is not
  // an object and adds nothing. The size is asserted because the code below indexes into the list.
  ASSERT_EQ(got.size(), 1u + 3 * 3 + 1);
  EXPECT_EQ(got[0], E::text_delta("a"));
  std::vector<std::string> keys;
  // These are the expected name and arguments of each call. Argument keys are written in sorted
  // order, missing args become {}, a missing name becomes empty, and args that are a plain string
  // are written as a quoted string.
  const std::vector<std::pair<std::string, std::string>> calls = {
      {"search_book", "{\"case_sensitive\":true,\"query\":\"x\"}"}, {"list_chapters", "{}"}, {"", "\"s\""}};
  for (std::size_t i = 0; i < 3; ++i) {
    // The text event takes slot 0, so call i starts at 1 + 3i, followed by its arguments and its
    // end. For i = 2 these are slots 7, 8 and 9, which leaves slot 10 for the end of the stream.
    const E& start = got[1 + 3 * i];
    EXPECT_EQ(start.kind, E::Kind::ToolCallStart);
    // These calls arrive without an id of their own, so the generated key serves as the id as
    // well.
    EXPECT_EQ(start.id, start.key);
    EXPECT_EQ(start.name, calls[i].first);
    EXPECT_EQ(got[2 + 3 * i], E::tool_call_args(start.key, calls[i].second));
    EXPECT_EQ(got[3 + 3 * i], E::tool_call_end());
    keys.push_back(start.key);
  }
  EXPECT_EQ(got.back(), E::done());
  // One counter value per line; the part position (counting every part) ends the key.
  std::string prefix = keys[0].substr(0, keys[0].rfind('-'));
  // Cutting at the last dash removes only the part position, so the prefix holds the clock value
  // and the line's counter. All three calls must share it.
  EXPECT_TRUE(prefix.starts_with("gemini-call-1700-")) << prefix;
  // The first call is the third part. The text is 0 and the skipped 7 is 1, so the numbering
  // starts at 2 and would be wrong if ignored parts were not counted.
  EXPECT_EQ(keys[0], prefix + "-2");
  EXPECT_EQ(keys[1], prefix + "-3");
  EXPECT_EQ(keys[2], prefix + "-4");

  // Under a fixed clock, two lines with a call at part 0 get different keys.
  const char* one = "{\"candidates\":[{\"content\":{\"parts\":[{\"functionCall\":{\"name\":\"x\"}}]}}]}";
  // The same text is parsed twice on purpose: clock and part position are equal, so only the
  // counter can make the keys differ.
  auto a = events(one), b = events(one);
  EXPECT_TRUE(a[0].key.ends_with("-0"));
  EXPECT_TRUE(b[0].key.ends_with("-0"));
  EXPECT_NE(a[0].key, b[0].key);
}

TEST(Groq, ConversationEdgeCases) {
  GroqProvider p;
  // Empty turns, the tool message without an id and the role "Assistant" are all dropped, and so
  // is the empty system prompt. An assistant turn with calls but no text has null content, and its
  // broken arguments are passed on as the string they were.
  EXPECT_EQ(body_of(p, {msg("user", ""), msg("assistant", ""), msg("tool", "x"),
                        msg("Assistant", "caps"),
                        msg("assistant", "", std::nullopt, {{"c1", "n", "{bad"}})},
                    "messages", ""),
            "[{\"content\":null,\"role\":\"assistant\",\"tool_calls\":[{\"function\":{\"arguments\":"
            "\"{bad\",\"name\":\"n\"},\"id\":\"c1\",\"type\":\"function\"}]}]");
  // The plain request keeps both messages even when they are empty, in contrast to the tool
  // request above.
  auto plain = p.build_request("m", "k", "", "");
  EXPECT_EQ(request_body_text(*plain.body.find("messages")),
            "[{\"content\":\"\",\"role\":\"system\"},{\"content\":\"\",\"role\":\"user\"}]");
  EXPECT_EQ(body_of(p, {}, "tool_choice"), "\"auto\"");
}

TEST(Groq, StreamLines) {
  GroqProvider p;
  using Case = LineCase;
  // The end marker must match exactly, so a leading blank makes it a skipped line. Where text and
  // finish_reason share a line, the tool parser gives both events, but the plain one has room for
  // the text only. Tool entries with a missing, negative or fractional index use key 0. An entry
  // with arguments but no id still gives a start with empty id and name, while an entry with an
  // empty function or only an index gives nothing.
  const std::vector<Case> cases = {
      {"[DONE]", T::done(), {E::done()}},
      {" [DONE]", T::skip(), {}},
      {"nope", T::skip(), {}},
      {"{\"choices\":[]}", T::skip(), {}},
      {"{\"error\":\"boom\"}", T::error("groq stream error"), {E::error("groq stream error")}},
      {"{\"error\":null}", T::error("groq stream error"), {E::error("groq stream error")}},
      {"{\"error\":{\"message\":\"\"}}", T::error(""), {E::error("")}},
      {"{\"choices\":[{\"delta\":{\"content\":\"hi\"},\"finish_reason\":\"stop\"}]}", T::make_text("hi"),
       {E::text_delta("hi"), E::done()}},
      {"{\"choices\":[{\"delta\":{},\"finish_reason\":\"length\"}]}", T::done(), {E::done()}},
      {"{\"choices\":[{\"delta\":{\"content\":\"\"},\"finish_reason\":null}]}", T::skip(), {}},
      {"{\"choices\":[{\"delta\":{\"content\":\"t\",\"tool_calls\":[{\"index\":1,\"id\":\"c\","
       "\"function\":{\"name\":\"n\",\"arguments\":\"{}\"}}]}}]}",
       T::make_text("t"),
       {E::text_delta("t"), E::tool_call_start("chat-tool-1", "c", "n"), E::tool_call_args("chat-tool-1", "{}")}},
      {"{\"choices\":[{\"delta\":{\"tool_calls\":[{\"function\":{\"arguments\":\"x\"}},"
       "{\"index\":-2,\"id\":\"d\"},{\"index\":0.5,\"function\":{}},{\"index\":3}]}}]}",
       T::skip(),
       {E::tool_call_start("chat-tool-0", "", ""), E::tool_call_args("chat-tool-0", "x"),
        E::tool_call_start("chat-tool-0", "d", "")}},
      {"{\"choices\":[{\"delta\":{\"tool_calls\":[{\"id\":\"c\"}]},\"finish_reason\":\"tool_calls\"}]}",
       T::done(), {E::tool_call_start("chat-tool-0", "c", ""), E::done()}},
  };
  check_lines(p, cases);
}

TEST(Cohere, ConversationEdgeCases) {
  CohereProvider p;
  // Cohere takes the system prompt as the first message, and a turn that only has calls gets empty
  // text as its content, where Groq gets null. The result points back to its call through
  // tool_call_id.
  EXPECT_EQ(body_of(p, {msg("assistant", "", std::nullopt, {{"c1", "n", "{}"}}), msg("tool", "r", "c1")},
                    "messages"),
            "[{\"content\":\"S\",\"role\":\"system\"},{\"content\":\"\",\"role\":\"assistant\","
            "\"tool_calls\":[{\"function\":{\"arguments\":\"{}\",\"name\":\"n\"},\"id\":\"c1\","
            "\"type\":\"function\"}]},{\"content\":\"r\",\"role\":\"tool\",\"tool_call_id\":\"c1\"}]");
  // The Groq client sends tool_choice "auto"; this request must not contain the field at all.
  EXPECT_EQ(body_of(p, {}, "tool_choice"), "<absent>");
}

TEST(Cohere, StreamLines) {
  CohereProvider p;
  using Case = LineCase;
  // Text is looked for in several places, and the first string found decides, even an empty one:
  // "" in the message content hides the "b" beside it and the line is skipped. A value of the
  // wrong type does not count, so with 3 in that place the search goes on and finds "b". An error
  // wins over message-end. tool_calls may be an object or a list, and an empty list still starts a
  // call with empty id and name, whereas a delta without the field starts none. Empty arguments
  // give no event.
  const std::vector<Case> cases = {
      {"[DONE]", T::done(), {E::done()}},
      {"nope", T::skip(), {}},
      {"[\"error\"]", T::skip(), {}},
      {"{\"type\":\"message-end\"}", T::done(), {E::done()}},
      {"{\"error\":5,\"type\":\"message-end\"}", T::error("cohere stream error"), {E::error("cohere stream error")}},
      {"{\"error\":{\"message\":\"m\"}}", T::error("m"), {E::error("m")}},
      {"{\"type\":\"content-delta\",\"delta\":{\"message\":{\"content\":{\"text\":\"a\"}}}}", T::make_text("a"),
       {E::text_delta("a")}},
      {"{\"type\":\"content-delta\",\"delta\":{\"message\":{\"content\":{\"text\":\"\"}},\"text\":\"b\"}}",
       T::skip(), {}},
      {"{\"type\":\"content-delta\",\"delta\":{\"message\":{\"content\":{\"text\":3}},\"text\":\"b\"}}",
       T::make_text("b"), {E::text_delta("b")}},
      {"{\"type\":\"content-delta\",\"delta\":{\"message\":{\"content\":[{\"text\":\"c\"}]}}}", T::make_text("c"),
       {E::text_delta("c")}},
      {"{\"type\":\"content-delta\",\"delta\":{\"content\":{\"text\":\"d\"}}}", T::make_text("d"),
       {E::text_delta("d")}},
      {"{\"type\":\"content-delta\",\"text\":\"e\"}", T::make_text("e"), {E::text_delta("e")}},
      {"{\"type\":\"content-delta\"}", T::skip(), {}},
      {"{\"type\":\"tool-call-start\",\"index\":1,\"delta\":{\"message\":{\"tool_calls\":{\"id\":\"t1\","
       "\"function\":{\"name\":\"search_book\"}}}}}",
       T::skip(), {E::tool_call_start("cohere-tool-1", "t1", "search_book")}},
      {"{\"type\":\"tool-call-start\",\"delta\":{\"tool_calls\":[{\"id\":\"t2\"}]}}", T::skip(),
       {E::tool_call_start("cohere-tool-0", "t2", "")}},
      {"{\"type\":\"tool-call-start\",\"delta\":{\"message\":{\"tool_calls\":[]}}}", T::skip(),
       {E::tool_call_start("cohere-tool-0", "", "")}},
      {"{\"type\":\"tool-call-start\",\"delta\":{}}", T::skip(), {}},
      {"{\"type\":\"tool-call-delta\",\"index\":1,\"delta\":{\"message\":{\"tool_calls\":{\"function\":"
       "{\"arguments\":\"{\\\"q\"}}}}}",
       T::skip(), {E::tool_call_args("cohere-tool-1", "{\"q")}},
      {"{\"type\":\"tool-call-delta\",\"delta\":{\"message\":{\"tool_calls\":{\"function\":{\"arguments\":\"\"}}}}}",
       T::skip(), {}},
      {"{\"type\":\"tool-call-end\",\"index\":1}", T::skip(), {E::tool_call_end()}},
      {"{\"type\":\"message-start\"}", T::skip(), {}},
  };
  check_lines(p, cases);
}

}  // namespace
}  // namespace tamsel::models

namespace tamsel::models {
namespace {

TEST(ChatInMessage, DecodesThePagesMessages) {
  // An unknown field is ignored, missing content becomes empty text and a null tool_call_id means
  // none. The arguments are kept as text without being parsed, so a lone brace is accepted.
  auto m = json::from_text<ChatInMessage>(
      "{\"role\":\"assistant\",\"extra\":1,\"tool_calls\":[{\"id\":\"c\",\"name\":\"n\",\"arguments\":\"{\"}],"
      "\"tool_call_id\":null}");
  // The result is dereferenced on the next line, so a failed decode has to stop the test here and
  // show its error.
  ASSERT_TRUE(m.has_value()) << m.error().to_string();
  EXPECT_EQ(*m, (ChatInMessage{"assistant", "", {{"c", "n", "{"}}, std::nullopt}));
  auto t = json::from_text<ChatInMessage>("{\"role\":\"tool\",\"content\":\"r\",\"tool_call_id\":\"c\"}");
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->tool_call_id, "c");
  struct Case {
    const char* text;
    const char* error;
  };
  // A repeated field is refused even if both values agree. tool_calls may be left out, as the tool
  // message above does, but may not be null, unlike tool_call_id. A call inside the list must have
  // its arguments field.
  for (const Case& c : std::vector<Case>{
           {"{\"content\":\"x\"}", "missing field `role`"},
           {"{\"role\":\"user\",\"role\":\"user\"}", "duplicate field `role`"},
           {"{\"role\":\"user\",\"tool_calls\":null}", "invalid type"},
           {"{\"role\":\"assistant\",\"tool_calls\":[{\"id\":\"c\",\"name\":\"n\"}]}", "missing field `arguments`"},
       }) {
    auto bad = json::from_text<ChatInMessage>(c.text);
    ASSERT_FALSE(bad.has_value()) << c.text;
    // Only a part of the message is compared, so the decoder is free to add further detail around
    // it.
    EXPECT_NE(bad.error().to_string().find(c.error), std::string::npos) << bad.error().to_string();
  }
}

}  // namespace
}  // namespace tamsel::models
