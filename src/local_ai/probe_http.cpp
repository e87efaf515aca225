// The readiness probe: one GET to the local server over the wait's model client.
#include "local_ai/local_ai.h"

namespace tamsel::local_ai {

std::optional<long> http_readiness_probe(const models::HttpClient& client, const std::string& url,
                                         const std::string& bearer_key) {
  auto response = client.get(url, {{"Authorization", "Bearer " + bearer_key}});
  if (!response) return std::nullopt;
  // Only the status counts; dropping the response closes the connection unread.
  return response->status();
}

}  // namespace tamsel::local_ai
