// Model access: the HTTP client and stream framing of every model request, the one bounded
// GET of the news feed and the updater, the six cloud clients, the local server's requests, the assistant's tool table and the price table.
//
// A model call is: build a ProviderRequest (a cloud client from provider_for, or a local
// builder), send it with send_and_check on a client from model_http_client, and read the
// streamed reply with read_sse_stream, handing each (event name, data) pair to a parser.
// Building and parsing are pure; only the client performs input and output.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/app_error.h"
#include "core/json.h"
#include "core/key_mask.h"

namespace tamsel::models {

using Header = std::pair<std::string, std::string>;
using Headers = std::vector<Header>;

// ---------------------------------------------------------------------------------------
// The HTTP client.

// Sets up the HTTP library for the whole process. Must run once, before any other thread
// starts (the program calls it first thing in main); later calls do nothing.
void init_http_library();

struct HttpLimits {
  std::chrono::milliseconds connect{20'000};  // name resolution, TCP and TLS set-up
  std::chrono::milliseconds head{120'000};    // from the start until the response head
  std::chrono::milliseconds idle{120'000};    // between two pieces of the body
};

// The most a reply may hold: an unterminated stream block, the text a plain reader
// gathers, a body read whole. Past it the read ends with `Http`.
inline constexpr std::size_t kMaxReplyBytes = std::size_t{16} << 20;
// The most of an error reply's body that is read; the error text keeps a little less.
inline constexpr std::size_t kErrorBodyReadBytes = std::size_t{64} << 10;
inline constexpr std::size_t kErrorBodyShownBytes = std::size_t{63} << 10;
// The `Http` text of a read that passed kMaxReplyBytes.
inline constexpr std::string_view kReplyTooLargeText = "reply larger than 16 MiB";
inline constexpr std::string_view kBlockTooLargeText = "stream block larger than 16 MiB";
// The `Http` text of a request ended by its cancel test.
inline constexpr std::string_view kCancelledText = "request cancelled";

class HttpResponse;

// A client for model requests and the local server's probes. Copies share nothing but
// their limits; every request opens its own connection and closes it when its response
// is dropped, so no connection outlives a request.
class HttpClient {
 public:
  const HttpLimits& limits() const { return limits_; }

  // A test the transfer asks several times a second, while it connects, waits for the
  // head and reads the body; true ends the request at once with `Http` "request
  // cancelled". Applies to the requests sent after it is set.
  void set_cancel(std::function<bool()> cancelled) { cancelled_ = std::move(cancelled); }

  // Sends a POST (body as given, headers in list order) or a GET and waits for the
  // response head. Fails with `Http` when a header value holds CR, LF or NUL ("invalid
  // header value: {name}", nothing sent), when connecting fails, or when a limit passes.
  AppResult<HttpResponse> post(std::string_view url, const Headers& headers,
                               std::string body) const;
  AppResult<HttpResponse> get(std::string_view url, const Headers& headers) const;

 private:
  friend AppResult<HttpClient> model_http_client(HttpLimits limits);
  explicit HttpClient(HttpLimits limits) : limits_(limits) {}
  HttpLimits limits_;
  std::function<bool()> cancelled_;
};

// A new client with the given limits (20 s to connect, 120 s to the head and between
// pieces unless a test injects others). `Http` when the HTTP library cannot make a handle.
AppResult<HttpClient> model_http_client(HttpLimits limits = {});

// A response whose head has arrived; its body is read piece by piece as it arrives.
// Dropping it closes the connection, also in the middle of the body.
class HttpResponse {
 public:
  HttpResponse(HttpResponse&&) noexcept;
  HttpResponse& operator=(HttpResponse&&) noexcept;
  ~HttpResponse();

  int status() const;
  // The next piece of the body as received; nothing at the end of the body. `Http` when
  // the read fails or the idle limit passes.
  AppResult<std::optional<std::string>> next_piece();
  // The rest of the body as one text; `Http` once it passes `max_bytes` ("reply larger
  // than 16 MiB" for the default), and nothing more is read.
  AppResult<std::string> read_all(std::size_t max_bytes = kMaxReplyBytes);

  struct Transfer;

 private:
  friend class HttpClient;
  explicit HttpResponse(std::unique_ptr<Transfer> t);
  std::unique_ptr<Transfer> t_;
};

// "503 Service Unavailable"; a code without a standard phrase gives
// "560 <unknown status code>".
std::string status_text(int status);

// The caller's wording of a failed status.
enum class ErrorTemplate {
  Chat,            // "{} api {}: {}": chat stream and one-shot text operations
  Extract,         // "{} extract {}: {}": codex calls
  UnifiedExtract,  // "{} unified extract {}: {}": chapter digest calls
  ThreadsExtract,  // "{} threads-extract {}: {}": thread extraction calls
};

struct ProviderRequest;

// POSTs the request (body as compact, key-sorted JSON; "content-type: application/json"
// added when no header names a content type) and checks the status: outside 200..299
// at most 64 KiB of the body is read and the call fails with `Api` in the caller's
// template, filled with `provider_id`, the status text and the body text (cut to 63 KiB
// at a character boundary, every key the program holds in it replaced by "[key]", and
// "..." where cut).
AppResult<HttpResponse> send_and_check(const HttpClient& client, const ProviderRequest& request,
                                       std::string_view provider_id, ErrorTemplate wording);

// The compact, key-sorted JSON text of a request body.
std::string request_body_text(const json::Value& body);

// ---------------------------------------------------------------------------------------
// One bounded GET: a whole small body fetched in one exchange (the news feed, the update
// manifest and package). Certificate and host verification stay on; the first request
// goes over https (or also http where the caller allows it), redirects over https only
// and at most 10 of them; the body is capped both as announced and as received.

struct BoundedGet {
  std::string url;
  std::size_t max_bytes = 0;
  // Whether the first request may also use plain http (loopback servers in test builds).
  bool allow_http = false;
  // A PEM bundle to trust instead of the system store; empty: the system store.
  std::string ca_file;
  std::chrono::milliseconds timeout{0};          // the whole exchange; zero: no limit
  std::chrono::milliseconds connect_timeout{0};  // zero: the library's own
  // A transfer that receives no byte for this long ends; zero: never.
  std::chrono::seconds stall{0};
  // At the end of each response head: true ends the transfer on that status. Heads of a
  // redirect that is followed come here too.
  std::function<bool(long status)> refuse_status;
  // At the end of each 2xx head that is taken: the announced length, -1 when unknown.
  std::function<void(int64_t announced)> on_head;
  // Each piece of the body as it is taken: its length.
  std::function<void(std::size_t length)> on_piece;
};

// Why a bounded GET gave no body. Each caller words it in its own texts.
struct GetFailure {
  enum class Kind {
    NoClient,  // the HTTP library could not make a handle
    Status,    // refuse_status refused the status of a head
    TooLarge,  // the body passed max_bytes, as announced or as received
    Transfer,  // connecting, TLS, a redirect, a time limit, or the read failed
  };
  Kind kind = Kind::Transfer;
  long status = 0;       // Status: the refused code
  std::string reason;    // Status: the status line after its version ("404 Not Found")
  std::string library;   // Transfer: the library's text of the failure
  std::string detail;    // Transfer: the library's detailed message; may be empty
  std::string url;       // the address last requested (after redirects); empty when unknown
};

std::expected<std::string, GetFailure> bounded_get(const BoundedGet& request);

// ---------------------------------------------------------------------------------------
// Stream framing.

// Returns false to stop reading.
using SseConsumer = std::function<bool(std::string_view event, std::string_view data)>;
// The next network piece; nothing at the end of the body.
using PieceSource = std::function<AppResult<std::optional<std::string>>()>;

enum class SseDelivery {
  Line,   // plain readers: each data line as it is read, with the event name at that moment
  Block,  // chat: the whole block first, then its data lines with the block's final name
};

struct SseOptions {
  SseDelivery delivery = SseDelivery::Line;
  // Called with every network piece before it is used; false stops reading (the chat's
  // cancel test).
  std::function<bool()> on_piece;
};

// Cuts the body into blocks at LF LF, decodes each block as UTF-8 (invalid bytes become
// U+FFFD) and delivers its "data:" lines. An unterminated last block is dropped. Ends
// normally at the body's end or when the consumer or the piece hook stops; fails with
// `Http` "stream block larger than 16 MiB" when bytes without a blank line pass the cap.
AppResult<void> read_sse_stream(const PieceSource& body, const SseConsumer& consume,
                                const SseOptions& options = {});
AppResult<void> read_sse_stream(HttpResponse& body, const SseConsumer& consume,
                                const SseOptions& options = {});

// ---------------------------------------------------------------------------------------
// Requests and stream events.

struct ProviderRequest {
  std::string url;
  Headers headers;  // sent in this order
  json::Value body;  // an object; written with its keys in byte order
};

struct TextStreamEvent {
  enum class Kind { Text, Done, Error, Skip };
  Kind kind = Kind::Skip;
  std::string text;  // Text: the piece; Error: the message

  static TextStreamEvent make_text(std::string t) { return {Kind::Text, std::move(t)}; }
  static TextStreamEvent done() { return {Kind::Done, {}}; }
  // The message as the reader built it: a service's own words in it were masked where they
  // were taken from the reply (detail::outside_text), the program's own texts stay whole.
  static TextStreamEvent error(std::string m) { return {Kind::Error, std::move(m)}; }
  static TextStreamEvent skip() { return {Kind::Skip, {}}; }
  bool operator==(const TextStreamEvent&) const = default;
};

struct ChatStreamEvent {
  enum class Kind { TextDelta, ToolCallStart, ToolCallArgs, ToolCallEnd, Done, Error };
  Kind kind = Kind::Done;
  std::string text;  // TextDelta: the piece; Error: the message
  std::string key;   // ToolCallStart, ToolCallArgs
  std::string id;    // ToolCallStart
  std::string name;  // ToolCallStart
  std::string fragment;  // ToolCallArgs

  static ChatStreamEvent text_delta(std::string t) {
    ChatStreamEvent e;
    e.kind = Kind::TextDelta;
    e.text = std::move(t);
    return e;
  }
  static ChatStreamEvent tool_call_start(std::string key, std::string id, std::string name) {
    ChatStreamEvent e;
    e.kind = Kind::ToolCallStart;
    e.key = std::move(key);
    e.id = std::move(id);
    e.name = std::move(name);
    return e;
  }
  static ChatStreamEvent tool_call_args(std::string key, std::string fragment) {
    ChatStreamEvent e;
    e.kind = Kind::ToolCallArgs;
    e.key = std::move(key);
    e.fragment = std::move(fragment);
    return e;
  }
  static ChatStreamEvent tool_call_end() {
    ChatStreamEvent e;
    e.kind = Kind::ToolCallEnd;
    return e;
  }
  static ChatStreamEvent done() { return {}; }
  // As TextStreamEvent::error: masked where the service's words were taken.
  static ChatStreamEvent error(std::string m) {
    ChatStreamEvent e;
    e.kind = Kind::Error;
    e.text = std::move(m);
    return e;
  }
  bool operator==(const ChatStreamEvent&) const = default;
};

// Plain readers: Text appends, Done stops, Error fails with `Api` carrying the message,
// Skip does nothing; a body that ends without Done gives the text so far. An answer that
// passes 16 MiB fails with `Http` "reply larger than 16 MiB".
using TextParser = std::function<TextStreamEvent(std::string_view event, std::string_view data)>;
AppResult<std::string> read_plain_text(const PieceSource& body, const TextParser& parse);
AppResult<std::string> read_plain_text(HttpResponse& body, const TextParser& parse);

// ---------------------------------------------------------------------------------------
// The conversation of a chat, as the page sends it and the chat stream extends it.

struct ChatInToolCall {
  std::string id;
  std::string name;
  std::string arguments;  // the call's JSON arguments as text, not necessarily valid
  bool operator==(const ChatInToolCall&) const = default;
};

struct ChatInMessage {
  std::string role;  // "user", "assistant", "tool" or anything else (never sent)
  std::string content;
  std::vector<ChatInToolCall> tool_calls;
  std::optional<std::string> tool_call_id;
  bool operator==(const ChatInMessage&) const = default;
};

// ---------------------------------------------------------------------------------------
// The assistant's tools, offered by every tool-capable request in this order.

struct ToolSpec {
  std::string_view name;
  std::string_view description;
  json::Value (*schema)();  // a new parameter schema object at every call
};

extern const std::array<ToolSpec, 9> ASSISTANT_TOOLS;

// ---------------------------------------------------------------------------------------
// The cloud clients.

class ModelProvider {
 public:
  virtual ~ModelProvider() = default;
  virtual ProviderRequest build_request(std::string_view model, std::string_view api_key,
                                        std::string_view system,
                                        std::string_view user) const = 0;
  virtual TextStreamEvent parse_stream_line(std::string_view event,
                                            std::string_view data) const = 0;
  virtual std::optional<ProviderRequest> build_tool_request(
      std::string_view model, std::string_view api_key, std::string_view system,
      const std::vector<ChatInMessage>& messages) const = 0;
  virtual std::vector<ChatStreamEvent> parse_tool_stream_line(std::string_view event,
                                                              std::string_view data) const = 0;
};

// Scheme and host (and port) of each service, without a trailing "/".
struct ApiHosts {
  std::string anthropic = "https://api.anthropic.com";
  std::string openai = "https://api.openai.com";
  std::string xai = "https://api.x.ai";
  std::string gemini = "https://generativelanguage.googleapis.com";
  std::string groq = "https://api.groq.com";
  std::string cohere = "https://api.cohere.com";
};

// The real services, each replaced by TAMSEL_API_BASE_<SERVICE> when that is set and not
// empty (one trailing "/" dropped). Read once per process.
const ApiHosts& api_hosts();
// The same rule over a given look-up (tests).
ApiHosts api_hosts_from(const std::function<std::optional<std::string>(const char*)>& getenv);

// Microseconds since the Unix epoch (0 before it).
using MicrosClock = std::function<uint64_t()>;
uint64_t wall_clock_micros();

class AnthropicProvider final : public ModelProvider {
 public:
  explicit AnthropicProvider(std::string host = ApiHosts{}.anthropic) : host_(std::move(host)) {}
  ProviderRequest build_request(std::string_view model, std::string_view api_key,
                                std::string_view system, std::string_view user) const override;
  TextStreamEvent parse_stream_line(std::string_view event, std::string_view data) const override;
  std::optional<ProviderRequest> build_tool_request(
      std::string_view model, std::string_view api_key, std::string_view system,
      const std::vector<ChatInMessage>& messages) const override;
  std::vector<ChatStreamEvent> parse_tool_stream_line(std::string_view event,
                                                      std::string_view data) const override;

 private:
  std::string host_;
};

class OpenAiProvider : public ModelProvider {
 public:
  explicit OpenAiProvider(std::string host = ApiHosts{}.openai) : host_(std::move(host)) {}
  ProviderRequest build_request(std::string_view model, std::string_view api_key,
                                std::string_view system, std::string_view user) const override;
  TextStreamEvent parse_stream_line(std::string_view event, std::string_view data) const override;
  std::optional<ProviderRequest> build_tool_request(
      std::string_view model, std::string_view api_key, std::string_view system,
      const std::vector<ChatInMessage>& messages) const override;
  std::vector<ChatStreamEvent> parse_tool_stream_line(std::string_view event,
                                                      std::string_view data) const override;

 private:
  std::string host_;
};

// The same protocol as OpenAI's on the xAI host.
class XaiProvider final : public OpenAiProvider {
 public:
  explicit XaiProvider(std::string host = ApiHosts{}.xai) : OpenAiProvider(std::move(host)) {}
};

class GeminiProvider final : public ModelProvider {
 public:
  explicit GeminiProvider(std::string host = ApiHosts{}.gemini, MicrosClock clock = wall_clock_micros)
      : host_(std::move(host)), clock_(std::move(clock)) {}
  ProviderRequest build_request(std::string_view model, std::string_view api_key,
                                std::string_view system, std::string_view user) const override;
  TextStreamEvent parse_stream_line(std::string_view event, std::string_view data) const override;
  std::optional<ProviderRequest> build_tool_request(
      std::string_view model, std::string_view api_key, std::string_view system,
      const std::vector<ChatInMessage>& messages) const override;
  std::vector<ChatStreamEvent> parse_tool_stream_line(std::string_view event,
                                                      std::string_view data) const override;

 private:
  std::string host_;
  MicrosClock clock_;
};

std::vector<ChatStreamEvent> parse_groq_stream(std::string_view data);
std::vector<ChatStreamEvent> parse_cohere_stream(std::string_view data);

class GroqProvider final : public ModelProvider {
 public:
  explicit GroqProvider(std::string host = ApiHosts{}.groq) : host_(std::move(host)) {}
  ProviderRequest build_request(std::string_view model, std::string_view api_key,
                                std::string_view system, std::string_view user) const override;
  TextStreamEvent parse_stream_line(std::string_view event, std::string_view data) const override;
  std::optional<ProviderRequest> build_tool_request(
      std::string_view model, std::string_view api_key, std::string_view system,
      const std::vector<ChatInMessage>& messages) const override;
  std::vector<ChatStreamEvent> parse_tool_stream_line(std::string_view event,
                                                      std::string_view data) const override;

 private:
  std::string host_;
};

class CohereProvider final : public ModelProvider {
 public:
  explicit CohereProvider(std::string host = ApiHosts{}.cohere) : host_(std::move(host)) {}
  ProviderRequest build_request(std::string_view model, std::string_view api_key,
                                std::string_view system, std::string_view user) const override;
  TextStreamEvent parse_stream_line(std::string_view event, std::string_view data) const override;
  std::optional<ProviderRequest> build_tool_request(
      std::string_view model, std::string_view api_key, std::string_view system,
      const std::vector<ChatInMessage>& messages) const override;
  std::vector<ChatStreamEvent> parse_tool_stream_line(std::string_view event,
                                                      std::string_view data) const override;

 private:
  std::string host_;
};

// The client of one of the six cloud services ("anthropic", "openai", "xai", "gemini",
// "groq", "cohere", compared exactly); anything else is `InvalidArgument`
// "unknown provider: {id}".
AppResult<std::unique_ptr<ModelProvider>> provider_for(std::string_view id,
                                                       const ApiHosts& hosts = api_hosts());

// ---------------------------------------------------------------------------------------
// The local model server.

struct LocalEndpoint {
  std::string base_url;  // "http://127.0.0.1:{port}"
  std::string model;     // the catalogue id of the resolved model
  std::string api_key;   // the per-launch key; sent as "Authorization: Bearer {key}"
};

// The headers of every local request and probe: "Content-Type" then, with a key,
// "Authorization".
Headers local_headers(const LocalEndpoint& endpoint);

// The sampling values of one plain local call.
struct LocalSampling {
  std::optional<json::Value> schema;
  float temperature = 0;
  float top_p = 0;
  uint16_t max_tokens = 0;
  uint16_t top_k = 0;
};

ProviderRequest build_local_json_request(const LocalEndpoint& endpoint, std::string_view system,
                                         std::string_view user, const LocalSampling& sampling);
ProviderRequest build_local_chat_request(const LocalEndpoint& endpoint, std::string_view system,
                                         const std::vector<ChatInMessage>& messages);
TextStreamEvent parse_local_stream_line(std::string_view data);
// Whether a failed local call is worth one restart and retry.
bool is_retryable_local_error(const AppError& error);

// ---------------------------------------------------------------------------------------
// Prices.

struct TokenTally {
  uint64_t call_count = 0;
  uint64_t input_tokens_low = 0;
  uint64_t input_tokens_high = 0;
  uint64_t output_tokens_low = 0;
  uint64_t output_tokens_high = 0;
  uint64_t cached_input_tokens_low = 0;
  uint64_t cached_input_tokens_high = 0;
};

struct CostEstimate {
  std::string provider;
  std::string model;
  std::string operation;
  uint64_t call_count = 0;
  uint64_t input_tokens_low = 0;
  uint64_t input_tokens_high = 0;
  uint64_t output_tokens_low = 0;
  uint64_t output_tokens_high = 0;
  uint64_t cached_input_tokens_low = 0;
  uint64_t cached_input_tokens_high = 0;
  std::optional<double> total_usd_low;
  std::optional<double> total_usd_high;
  std::string pricing_note;
};

CostEstimate model_price(std::string_view provider, std::string_view model,
                         std::string_view operation, const TokenTally& tally);
std::string serialize_cost_estimate(const CostEstimate& estimate);

}  // namespace tamsel::models

template <>
struct tamsel::json::Record<tamsel::models::ChatInToolCall> {
  static constexpr std::string_view name = "ChatInToolCall";
  static constexpr auto fields = std::tuple{
      json::required("id", &tamsel::models::ChatInToolCall::id),
      json::required("name", &tamsel::models::ChatInToolCall::name),
      json::required("arguments", &tamsel::models::ChatInToolCall::arguments)};
};

template <>
struct tamsel::json::Record<tamsel::models::ChatInMessage> {
  static constexpr std::string_view name = "ChatInMessage";
  static constexpr auto fields = std::tuple{
      json::required("role", &tamsel::models::ChatInMessage::role),
      json::field("content", &tamsel::models::ChatInMessage::content),
      json::field("tool_calls", &tamsel::models::ChatInMessage::tool_calls,
                  json::Omit::IfEmpty),
      json::field("tool_call_id", &tamsel::models::ChatInMessage::tool_call_id,
                  json::Omit::IfNone)};
};
