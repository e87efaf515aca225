// The rows of the news feed.
#include "app/commands/rows.h"
#include "news/news.h"

namespace tamsel::app::rows {
namespace {
// The news commands' folder and feed address (the built-in one; test builds may replace it).
news::NewsContext news_context() { return {config_dir(), news::default_news_fetch_config()}; }
}  // namespace

void check_news(Call& c) { c.reply_result(news::check_news(news_context(), c.state().news_lock)); }

void acknowledge_news(Call& c) {
  c.run(c.arg<std::string>("eventId"),
        [&](std::string& id) { c.reply_result(news::acknowledge_news(news_context(), c.state().news_lock, id)); });
}

}  // namespace tamsel::app::rows
