// The HTTP client of every model request, on libcurl's multi interface so that the body
// can be pulled piece by piece: a request runs until its response head has arrived, then
// each next_piece() drives the transfer until more body bytes are there.
#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "models/models.h"

namespace tamsel::models {

using Clock = std::chrono::steady_clock;

// Concurrent callers block in call_once until the first one has finished, so start() and
// model_http_client() can both call this without checking whether main already did.
void init_http_library() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The state of one request. libcurl holds raw pointers into it (callback data, error buffer,
// request body), so it must keep its address until the handles are gone; HttpResponse therefore
// moves the owning unique_ptr, never the Transfer.
struct HttpResponse::Transfer {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  curl_slist* header_list = nullptr;
  // libcurl reads the POST body from here without copying it, so it must not change or move while
  // the transfer runs.
  std::string request_body;
  HttpLimits limits;
  std::function<bool()> cancelled;

  // 0 until a status line has been parsed; an interim head sets it too, until the final head
  // replaces it.
  long status = 0;
  bool head_done = false;
  // Once set, drive() performs no more work on the handles, and `result` tells a clean end from a
  // failure.
  bool finished = false;
  CURLcode result = CURLE_OK;
  // Why the transfer was aborted from the progress callback, if it was.
  std::string limit_error;
  std::string pending;  // body bytes received and not yet handed out
  Clock::time_point start;
  // Moved forward by both receive callbacks and by next_piece(); on_progress measures the idle
  // limit from it.
  Clock::time_point last_byte;
  char error_buffer[CURL_ERROR_SIZE] = {};

  // The easy handle must leave the multi handle before either is cleaned up. The header list goes
  // last because libcurl uses the caller's list rather than a copy.
  ~Transfer() {
    if (multi && easy) curl_multi_remove_handle(multi, easy);
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
    if (header_list) curl_slist_free_all(header_list);
  }

  // The most specific text wins: an abort from on_progress would otherwise show libcurl's general
  // message about a callback instead of the limit that passed. The error buffer stays empty for
  // some failures, hence the last fallback.
  std::string error_text() const {
    if (!limit_error.empty()) return limit_error;
    if (error_buffer[0] != '\0') return error_buffer;
    return curl_easy_strerror(result);
  }

  // Runs the transfer until `ready()` holds or it ends. Returns false when libcurl's
  // multi interface itself fails.
  template <class Ready>
  bool drive(Ready ready) {
    while (!ready() && !finished) {
      // Also here, so a cancel set before the request sends nothing.
      if (cancelled && cancelled()) {
        limit_error = std::string(kCancelledText);
        finished = true;
        // The same code libcurl reports when on_progress aborts, so both ways of cancelling look
        // alike to callers.
        result = CURLE_ABORTED_BY_CALLBACK;
        return true;
      }
      int running = 0;
      // Does whatever can be done without blocking; on_header, on_body and on_progress run inside
      // this call, on the calling thread.
      CURLMcode mc = curl_multi_perform(multi, &running);
      if (mc != CURLM_OK) {
        limit_error = curl_multi_strerror(mc);
        finished = true;
        // Any code but CURLE_OK serves here: next_piece() would take CURLE_OK for the normal end
        // of the body.
        result = CURLE_RECV_ERROR;
        return false;
      }
      int queued = 0;
      // The end of a transfer is reported only through this message queue, which also carries its
      // result code.
      while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
        if (msg->msg == CURLMSG_DONE) {
          finished = true;
          result = msg->data.result;
        }
      }
      // Tested again before the wait, so that bytes which have just arrived are not held back for
      // up to 100 ms.
      if (ready() || finished) break;
      // Short waits so that the progress callback checks the limits often.
      curl_multi_poll(multi, nullptr, 0, 100, nullptr);
    }
    return true;
  }
};

namespace {

// Called once for each complete header line, status lines and the closing blank line included.
// Returning anything but the full length would make libcurl abort the transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<HttpResponse::Transfer*>(user);
  size_t n = size * count;
  std::string_view line(data, n);
  t->last_byte = Clock::now();
  if (line.starts_with("HTTP/")) {
    // "HTTP/1.1 200 OK": a new head (an interim 1xx head may come first).
    auto sp = line.find(' ');
    // Cleared first, so a status line without a readable code does not keep the code of the head
    // before it.
    t->status = 0;
    if (sp != std::string_view::npos) {
      long code = 0;
      // Reads at most three digits after the first space: in "HTTP/1.1 200 OK" the space is at 8,
      // so positions 9 to 11 give 200.
      for (size_t i = sp + 1; i < line.size() && i < sp + 4; ++i) {
        if (line[i] < '0' || line[i] > '9') break;
        code = code * 10 + (line[i] - '0');
      }
      t->status = code;
    }
  } else if (line == "\r\n" || line == "\n") {
    // The blank line ends a head, but after a 1xx one the real response is still to come, so the
    // wait and the head limit go on.
    if (t->status >= 200) t->head_done = true;
  }
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<HttpResponse::Transfer*>(user);
  size_t n = size * count;
  // Appends, because one curl_multi_perform() may call this several times before drive() looks at
  // `pending` again.
  t->pending.append(data, n);
  t->last_byte = Clock::now();
  return n;
}

// Whole seconds are written as such: 120000 gives "120 s", while 1500 gives "1500 ms".
std::string seconds_text(std::chrono::milliseconds ms) {
  auto c = ms.count();
  if (c % 1000 == 0) return std::to_string(c / 1000) + " s";
  return std::to_string(c) + " ms";
}

// Enforces the cancel test and the time limits; a nonzero return makes libcurl end the transfer
// with CURLE_ABORTED_BY_CALLBACK. `limit_error` is set first so that error_text() can name the
// cause.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<HttpResponse::Transfer*>(user);
  if (t->cancelled && t->cancelled()) {
    t->limit_error = std::string(kCancelledText);
    return 1;
  }
  auto now = Clock::now();
  // Before the head only the total time since the start counts, connecting included; bytes of an
  // interim head do not extend it. The idle limit takes over once the final head is complete.
  if (!t->head_done) {
    if (now - t->start > t->limits.head) {
      t->limit_error = "operation timed out: no response head within " + seconds_text(t->limits.head);
      return 1;
    }
  } else if (now - t->last_byte > t->limits.idle) {
    t->limit_error = "operation timed out: no data received for " + seconds_text(t->limits.idle);
    return 1;
  }
  return 0;
}

bool has_control(std::string_view s) {
  // The length is given because a view built from the bare literal would stop at the NUL and miss
  // it. CR or LF in a value would let it start a header line of its own.
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Refuses an empty name, spaces, control characters, the colon and every byte from 0x7f up.
bool valid_header_name(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (c <= 0x20 || c >= 0x7f || c == ':') return false;
  return true;
}

// Builds a transfer and runs it until its final head is there; a body makes it a POST, no body a
// GET. On every early return the unique_ptr frees whatever handles and lists exist by then.
AppResult<std::unique_ptr<HttpResponse::Transfer>> start(const HttpLimits& limits,
                                                         const std::function<bool()>& cancelled,
                                                         std::string_view url,
                                                         const Headers& headers,
                                                         std::optional<std::string> body) {
  // Nothing leaves the machine for a request that cannot be formed.
  for (const auto& [name, value] : headers) {
    if (!valid_header_name(name)) return fail(AppError::http("invalid header name"));
    // The message gives the header's name but not its value, which may be an API key.
    if (has_control(value)) return fail(AppError::http("invalid header value: " + name));
  }
  init_http_library();
  auto t = std::make_unique<HttpResponse::Transfer>();
  t->limits = limits;
  t->cancelled = cancelled;
  t->easy = curl_easy_init();
  t->multi = curl_multi_init();
  if (!t->easy || !t->multi) return fail(AppError::http("failed to create the HTTP client"));
  CURL* e = t->easy;
  // A string_view need not end in NUL, as libcurl expects. The local copy may die with this
  // function because libcurl copies the URL.
  std::string url_text(url);
  curl_easy_setopt(e, CURLOPT_URL, url_text.c_str());
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->error_buffer);
  // Keeps libcurl from using signals for its timeouts, which does not go together with several
  // threads.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // A redirect would carry the key header to another host.
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  // 2 demands that the certificate carries the host's name.
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  // Loopback requests, such as those to the local model server, bypass a proxy set in the
  // environment.
  curl_easy_setopt(e, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, t.get());
  // Despite the name, 0 turns the progress callback on; by default it is off, and on_progress
  // would never check the limits.
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);

  for (const auto& [name, value] : headers) {
    // "Name:" alone would make libcurl drop the header; "Name;" sends it empty.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    curl_slist* next = curl_slist_append(t->header_list, line.c_str());
    if (!next) return fail(AppError::http("failed to build the request headers"));
    // Stored only after the check: a failed append returns null and leaves the old list intact,
    // which the destructor must still free.
    t->header_list = next;
  }
  if (body) {
    // A line with nothing after the colon removes the "Expect: 100-continue" that libcurl may add
    // to larger bodies, and with it the wait for an interim reply. If the append fails, the
    // request goes out regardless.
    if (curl_slist* next = curl_slist_append(t->header_list, "Expect:")) t->header_list = next;
    // Moved into the transfer before its address is taken, since the next option stores only the
    // pointer.
    t->request_body = std::move(*body);
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, t->request_body.data());
    // With an explicit size libcurl does not look for a NUL to find the end of the body.
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(t->request_body.size()));
  } else {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  }
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->header_list);

  t->start = Clock::now();
  t->last_byte = t->start;
  if (curl_multi_add_handle(t->multi, e) != CURLM_OK)
    return fail(AppError::http("failed to start the request"));
  // Body bytes that arrive together with the head collect in `pending`, where the first
  // next_piece() finds them.
  t->drive([&] { return t->head_done; });
  if (!t->head_done) {
    if (t->finished && t->result == CURLE_OK)
      return fail(AppError::http("the server closed the connection without a response"));
    return fail(AppError::http(t->error_text()));
  }
  return t;
}

}  // namespace

// The probe handle only shows that libcurl can make one, so that failure appears here; it is not
// kept, as start() makes new handles for each request.
AppResult<HttpClient> model_http_client(HttpLimits limits) {
  init_http_library();
  CURL* probe = curl_easy_init();
  if (!probe) return fail(AppError::http("failed to create the HTTP client"));
  curl_easy_cleanup(probe);
  return HttpClient(limits);
}

AppResult<HttpResponse> HttpClient::post(std::string_view url, const Headers& headers,
                                         std::string body) const {
  auto t = start(limits_, cancelled_, url, headers, std::move(body));
  if (!t) return fail(t.error());
  return HttpResponse(std::move(*t));
}

AppResult<HttpResponse> HttpClient::get(std::string_view url, const Headers& headers) const {
  auto t = start(limits_, cancelled_, url, headers, std::nullopt);
  if (!t) return fail(t.error());
  return HttpResponse(std::move(*t));
}

HttpResponse::HttpResponse(std::unique_ptr<Transfer> t) : t_(std::move(t)) {}
HttpResponse::HttpResponse(HttpResponse&&) noexcept = default;
HttpResponse& HttpResponse::operator=(HttpResponse&&) noexcept = default;
// The destructor and the moves are defined here because unique_ptr can only delete a Transfer
// whose full definition is visible; the header merely declares it.
HttpResponse::~HttpResponse() = default;

// Like next_piece(), needs a response that has not been moved from, since the move leaves `t_`
// null.
int HttpResponse::status() const { return static_cast<int>(t_->status); }

AppResult<std::optional<std::string>> HttpResponse::next_piece() {
  Transfer& t = *t_;
  // The idle limit counts the time spent waiting here, not the time the reader took
  // over the piece before.
  if (t.pending.empty() && !t.finished) t.last_byte = Clock::now();
  t.drive([&] { return !t.pending.empty(); });
  // Received bytes come before any failure: if the connection breaks after some data, this call
  // returns the data and the next one the error.
  if (!t.pending.empty()) {
    std::string piece;
    piece.swap(t.pending);
    return std::optional<std::string>(std::move(piece));
  }
  if (t.result != CURLE_OK) return fail(AppError::http(t.error_text()));
  // `finished` stays set, so further calls at the end of the body give nothing again.
  return std::optional<std::string>();
}

AppResult<std::string> HttpResponse::read_all(std::size_t max_bytes) {
  std::string all;
  for (;;) {
    auto piece = next_piece();
    if (!piece) return fail(piece.error());
    if (!*piece) return all;
    // `all` never exceeds `max_bytes`, so the subtraction cannot wrap. With a limit of 10 and 8
    // bytes held, a piece of 2 is taken and one of 3 fails.
    if ((*piece)->size() > max_bytes - all.size()) {
      if (max_bytes == kMaxReplyBytes) return fail(AppError::http(std::string(kReplyTooLargeText)));
      return fail(AppError::http("reply larger than " + std::to_string(max_bytes) + " bytes"));
    }
    all += **piece;
  }
}

std::string status_text(int status) {
  static constexpr std::pair<int, std::string_view> kPhrases[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {103, "Early Hints"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non-Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  std::string_view phrase = "<unknown status code>";
  for (const auto& [code, text] : kPhrases)
    if (code == status) phrase = text;
  return std::to_string(status) + " " + std::string(phrase);
}

std::string request_body_text(const json::Value& body) {
  return json::write(body, json::WriteOptions{false, true, false});
}

AppResult<HttpResponse> send_and_check(const HttpClient& client, const ProviderRequest& request,
                                       std::string_view provider_id, ErrorTemplate wording) {
  Headers headers = request.headers;
  // Header names are compared without regard to case, so a caller's "Content-Type" counts and no
  // second one is added.
  bool names_type = std::any_of(headers.begin(), headers.end(), [](const Header& h) {
    return h.first.size() == 12 && strncasecmp(h.first.c_str(), "content-type", 12) == 0;
  });
  if (!names_type) headers.emplace_back("content-type", "application/json");
  auto response = client.post(request.url, headers, request_body_text(request.body));
  if (!response) return fail(response.error());
  int status = response->status();
  // The body is still unread here; the caller streams it from the returned response.
  if (status >= 200 && status <= 299) return response;
  // At most 64 KiB of the body: a reply that never ends must not hold the request.
  std::string body;
  bool cut = false;
  for (;;) {
    auto piece = response->next_piece();
    if (!piece) {
      body.clear();  // the read failed: the body text is empty
      break;
    }
    if (!*piece) break;
    body += **piece;
    // Tested after a whole piece is added, so `body` may pass the limit by part of a piece; the
    // resize below trims it.
    if (body.size() >= kErrorBodyReadBytes) {
      cut = true;
      break;
    }
  }
  // A body read to its end is also cut when it is longer than the shown limit, as one of 63.5 KiB
  // is.
  cut = cut || body.size() > kErrorBodyShownBytes;
  if (cut) {
    std::size_t end = std::min(body.size(), kErrorBodyShownBytes);
    // Back to the start of a character, so the cut leaves no partial sequence.
    for (int back = 0; back < 3 && end > 0 && end < body.size() &&
                       (static_cast<unsigned char>(body[end]) & 0xC0) == 0x80;
         ++back)
      --end;
    body.resize(end);
  }
  // A body that repeats the request (its headers, say) would show the key: every key the
  // program holds leaves as "[key]", also the start of one where the body was cut.
  body = keys::mask_keys(std::move(body), cut);
  if (cut) body += "...";
  std::string_view middle;
  switch (wording) {
    case ErrorTemplate::Chat: middle = " api "; break;
    case ErrorTemplate::Extract: middle = " extract "; break;
    case ErrorTemplate::UnifiedExtract: middle = " unified extract "; break;
    case ErrorTemplate::ThreadsExtract: middle = " threads-extract "; break;
  }
  return fail(AppError::api(std::string(provider_id) + std::string(middle) +
                            status_text(status) + ": " + body));
}

}  // namespace tamsel::models
