// news-state.json, the visibility rule and the reply's JSON form.
#include <system_error>

#include "core/folder.h"
#include "core/fs.h"
#include "news/news.h"

namespace tamsel::news {

// Keeps the news state on disk and picks the events to show. Loading reports no error: an
// unreadable, unparsable or other-version file gives a default state, just as a missing one does.
// Saving replaces the file atomically and does report failure. The path function creates the
// folder, which saving will not do, so it has to run first.
AppResult<std::filesystem::path> news_state_path(const ConfigDir& config_dir) {
  auto dir = config_dir();
  if (!dir) return fail(dir.error());
  std::error_code ec;
  std::filesystem::create_directories(*dir, ec);
  if (ec) return fail(AppError::io_code(ec));
  return *dir / "news-state.json";
}

NewsStateFile load_news_state(const std::filesystem::path& path) {
  auto text = fs::read_file(path, fs::Links::Follow, fs::caps::kSettings);
  if (!text) return {};
  auto state = json::from_text<NewsStateFile>(*text);
  if (!state || state->schema_version != NEWS_SCHEMA_VERSION) return {};
  // A cached feed that fails validation is dropped alone; the rest of the state is kept.
  if (state->cached_feed && !validate_news_feed(*state->cached_feed)) state->cached_feed.reset();
  return std::move(*state);
}

std::string write_news_state(const NewsStateFile& state) {
  return json::write(json::encode(state), json::WriteOptions{.pretty = true});
}

AppResult<void> save_news_state(const std::filesystem::path& path, const NewsStateFile& state) {
  return fs::write_atomic(path, write_news_state(state),
                          fs::WriteOptions{.create_parents = false, .mode = 0600});
}

std::vector<NewsEvent> visible_news_events(const std::vector<NewsEvent>& events, uint64_t mark,
                                           NewsInstant now) {
  std::vector<NewsEvent> out;
  for (const NewsEvent& e : events) {
    // The mark itself counts as passed: with mark 7, event 7 is left out and event 8 goes on.
    if (e.sequence <= mark) continue;
    auto published = parse_news_time(e.published_at, "published_at");
    if (!published || *published > now) continue;
    if (e.expires_at) {
      auto expires = parse_news_time(*e.expires_at, "expires_at");
      // An event shows from its publishing instant up to, but not including, its expiry; an
      // unreadable date hides it.
      if (!expires || *expires <= now) continue;
    }
    out.push_back(e);
  }
  return out;
}

json::Value news_reply_value(const NewsReply& reply) { return json::encode(reply); }

std::string write_news_reply(const NewsReply& reply) {
  return json::write(news_reply_value(reply), json::kCompact);
}

}  // namespace tamsel::news
