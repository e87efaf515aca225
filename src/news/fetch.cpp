// The one GET of the feed over HTTPS through the bounded GET of the HTTP layer: https only
// (redirects too), one time limit for the whole exchange and the feed's cap on the body.
#include <cstdlib>

#include "models/models.h"
#include "news/news.h"

namespace tamsel::news {
namespace {

AppError too_large() { return AppError::invalid_argument("news feed exceeds 256 KiB"); }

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
  models::BoundedGet get;
  get.url = config.url;
  get.max_bytes = NEWS_FEED_MAX_BYTES;
  get.ca_file = config.ca_file;
  get.timeout = config.timeout;
  get.refuse_status = [](long code) { return code >= 400 && code <= 599; };
  auto body = models::bounded_get(get);
  if (body) return std::move(*body);
  const models::GetFailure& f = body.error();
  using Kind = models::GetFailure::Kind;
  switch (f.kind) {
    case Kind::NoClient: return fail(AppError::http("could not create the HTTP client"));
    case Kind::Status: return fail(AppError::http("HTTP status " + f.reason + " for url (" + f.url + ")"));
    case Kind::TooLarge: return fail(too_large());
    case Kind::Transfer: break;
  }
  std::string text = f.library;
  if (!f.detail.empty()) text += ": " + f.detail;
  text += " (" + (f.url.empty() ? config.url : f.url) + ")";
  return fail(AppError::http(std::move(text)));
}

}  // namespace tamsel::news
