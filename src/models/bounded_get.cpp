// The one bounded GET on libcurl's easy interface: the whole body gathered in memory, the
// cap checked against the announced length before any body byte is taken and against the
// bytes as they arrive.
#include <curl/curl.h>

#include "models/models.h"

namespace tamsel::models {
namespace {

// Shared between bounded_get and the two libcurl callbacks through their user pointer. It lives on
// the stack of bounded_get, so it must outlast curl_easy_perform. A callback that stops the
// transfer sets failure first, and that verdict later outranks libcurl's own error code.
struct Transfer {
  const BoundedGet* request = nullptr;
  CURL* curl = nullptr;
  std::string body;
  std::string status_line;  // of the response being read
  std::optional<GetFailure> failure;
};

// libcurl owns the string behind url and frees it with the handle, so it is copied here and this
// must run before curl_easy_cleanup.
std::string effective_url(CURL* curl) {
  char* url = nullptr;
  if (curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url) return url;
  return "";
}

GetFailure failure_of(GetFailure::Kind kind, CURL* curl) {
  GetFailure f;
  f.kind = kind;
  f.url = effective_url(curl);
  return f;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  // Each response in a redirect chain opens with its own status line, so the stored one is
  // overwritten and a reason belongs to the response being judged.
  if (line.starts_with("HTTP/")) {
    t->status_line = std::string(line);
    while (!t->status_line.empty() && (t->status_line.back() == '\r' || t->status_line.back() == '\n'))
      t->status_line.pop_back();
    return line.size();
  }
  // Only the blank line that ends a header block goes further, because status and length are
  // settled by then and no body byte of that response has been delivered.
  if (line != "\r\n" && line != "\n") return line.size();
  const BoundedGet& r = *t->request;
  long code = 0;
  curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &code);
  if (r.refuse_status && r.refuse_status(code)) {
    GetFailure f = failure_of(GetFailure::Kind::Status, t->curl);
    f.status = code;
    // "HTTP/1.1 404 Not Found" gives "404 Not Found".
    auto sp = t->status_line.find(' ');
    f.reason = sp == std::string::npos ? std::to_string(code) : t->status_line.substr(sp + 1);
    t->failure = std::move(f);
    // Returning a count other than the line's length makes libcurl abort the transfer.
    return 0;
  }
  if (code >= 200 && code < 300) {
    // The length stays -1 when the server announces none. That passes the cap test and reaches
    // on_head as -1, leaving on_body to enforce the limit.
    curl_off_t length = -1;
    curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length > static_cast<curl_off_t>(r.max_bytes)) {
      t->failure = failure_of(GetFailure::Kind::TooLarge, t->curl);
      return 0;
    }
    if (r.on_head) r.on_head(static_cast<int64_t>(length));
  }
  return line.size();
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  // Tested before appending, so the body never grows past max_bytes. With a cap of 10 and 8 bytes
  // held, a piece of 2 is taken and a piece of 3 ends the transfer.
  if (t->body.size() + n > t->request->max_bytes) {
    t->failure = failure_of(GetFailure::Kind::TooLarge, t->curl);
    return 0;
  }
  t->body.append(data, n);
  if (t->request->on_piece) t->request->on_piece(n);
  return n;
}

}  // namespace

std::expected<std::string, GetFailure> bounded_get(const BoundedGet& request) {
  init_http_library();
  CURL* curl = curl_easy_init();
  if (!curl) {
    GetFailure f;
    f.kind = GetFailure::Kind::NoClient;
    return std::unexpected(std::move(f));
  }
  Transfer t;
  t.request = &request;
  t.curl = curl;
  // Zeroed so that detail is an empty text when libcurl writes no message of its own.
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, request.allow_http ? "http,https" : "https");
  // allow_http covers the first URL only; a redirect must lead to https in either case.
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!request.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, request.ca_file.c_str());
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
  if (request.stall.count() > 0) {
    // Gives up when the speed stays below 1 byte per second for the stall period, which libcurl
    // counts in seconds. Zero leaves the check off.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.stall.count()));
  }
  // Keeps libcurl from using signals for its timeouts, which is unsuitable in a program with
  // several threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_bytes));
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  CURLcode rc = curl_easy_perform(curl);
  std::optional<GetFailure> failure = std::move(t.failure);
  // libcurl may refuse an oversized announced length by itself before a callback does; both routes
  // end as TooLarge.
  if (!failure && rc == CURLE_FILESIZE_EXCEEDED) failure = failure_of(GetFailure::Kind::TooLarge, curl);
  if (!failure && rc != CURLE_OK) {
    failure = failure_of(GetFailure::Kind::Transfer, curl);
    failure->library = curl_easy_strerror(rc);
    failure->detail = error;
  }
  curl_easy_cleanup(curl);
  if (failure) return std::unexpected(std::move(*failure));
  return std::move(t.body);
}

}  // namespace tamsel::models
