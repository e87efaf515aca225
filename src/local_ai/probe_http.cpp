// The readiness probe over libcurl: one GET to the local server, nothing else.
#include <curl/curl.h>

#include <mutex>

#include "local_ai/local_ai.h"

namespace tamsel::local_ai {

namespace {

constexpr std::size_t kMaxBody = 1 << 20;

size_t discard(char*, size_t size, size_t count, void* seen) {
  auto* total = static_cast<std::size_t*>(seen);
  *total += size * count;
  // A reply this large is no readiness answer; stop reading it.
  return *total > kMaxBody ? 0 : size * count;
}

}  // namespace

std::optional<long> http_readiness_probe(const std::string& url, const std::string& bearer_key) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CURL* h = curl_easy_init();
  if (h == nullptr) return std::nullopt;
  std::size_t seen = 0;
  const std::string auth = "Authorization: Bearer " + bearer_key;
  curl_slist* headers = curl_slist_append(nullptr, auth.c_str());
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  // The server is on the loopback interface: never through a proxy from the environment.
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, 20000L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 120L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &seen);
  std::optional<long> status;
  if (curl_easy_perform(h) == CURLE_OK) {
    long code = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
    status = code;
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(h);
  return status;
}

}  // namespace tamsel::local_ai
