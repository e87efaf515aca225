// The one GET of the feed over HTTPS with libcurl: certificate and host verification on,
// https only (redirects too, at most 10), one time limit for the whole exchange and a cap
// on the body both as announced and as received.
#include <curl/curl.h>

#include <cstdlib>
#include <mutex>

#include "news/news.h"

namespace tamsel::news {
namespace {

struct Transfer {
  CURL* curl = nullptr;
  std::string body;
  std::string status_line;  // of the response being read
  std::optional<AppError> failure;
};

AppError too_large() { return AppError::invalid_argument("news feed exceeds 256 KiB"); }

std::string effective_url(CURL* curl, const std::string& fallback) {
  char* url = nullptr;
  if (curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url) return url;
  return fallback;
}

// At the end of each response's head: a 400 to 599 status or an announced length over the
// cap ends the transfer before any byte of the body is taken.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    t->status_line = std::string(line);
    while (!t->status_line.empty() && (t->status_line.back() == '\r' || t->status_line.back() == '\n'))
      t->status_line.pop_back();
    return line.size();
  }
  if (line != "\r\n" && line != "\n") return line.size();
  long code = 0;
  curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &code);
  if (code >= 400 && code <= 599) {
    // "HTTP/1.1 404 Not Found" gives "404 Not Found".
    std::string status = std::to_string(code);
    auto sp = t->status_line.find(' ');
    if (sp != std::string::npos) status = t->status_line.substr(sp + 1);
    t->failure = AppError::http("HTTP status " + status + " for url (" +
                                effective_url(t->curl, "") + ")");
    return 0;
  }
  if (code >= 200 && code < 300) {
    curl_off_t length = -1;
    if (curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
        length > static_cast<curl_off_t>(NEWS_FEED_MAX_BYTES)) {
      t->failure = too_large();
      return 0;
    }
  }
  return line.size();
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  if (t->body.size() + n > NEWS_FEED_MAX_BYTES) {
    t->failure = too_large();
    return 0;
  }
  t->body.append(data, n);
  return n;
}

}  // namespace

std::string_view news_feed_host() { return TAMSEL_NEWS_FEED_HOST; }
std::string_view news_link_domain() { return TAMSEL_NEWS_LINK_DOMAIN; }

NewsFetchConfig default_news_fetch_config() {
  NewsFetchConfig c;
  c.url = "https://" + std::string(news_feed_host()) + std::string(NEWS_FEED_PATH);
#ifdef TAMSEL_TEST_BUILD
  if (const char* url = std::getenv("TAMSEL_TEST_NEWS_URL"); url && *url) c.url = url;
  if (const char* ca = std::getenv("TAMSEL_TEST_NEWS_CA"); ca && *ca) c.ca_file = ca;
#endif
  return c;
}

AppResult<std::string> fetch_news_body(const NewsFetchConfig& config) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CURL* curl = curl_easy_init();
  if (!curl) return fail(AppError::http("could not create the HTTP client"));
  Transfer t;
  t.curl = curl;
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_URL, config.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!config.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, config.ca_file.c_str());
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(config.timeout.count()));
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(NEWS_FEED_MAX_BYTES));
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  CURLcode rc = curl_easy_perform(curl);
  std::optional<AppError> failure = std::move(t.failure);
  if (!failure && rc == CURLE_FILESIZE_EXCEEDED) failure = too_large();
  if (!failure && rc != CURLE_OK) {
    std::string text = curl_easy_strerror(rc);
    if (error[0]) text += std::string(": ") + error;
    text += " (" + effective_url(curl, config.url) + ")";
    failure = AppError::http(std::move(text));
  }
  curl_easy_cleanup(curl);
  if (failure) return fail(std::move(*failure));
  return std::move(t.body);
}

}  // namespace tamsel::news
