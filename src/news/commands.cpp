// check_news and acknowledge_news, serialised by NewsLock.
#include <iostream>

#include "core/time_text.h"
#include "news/news.h"

namespace tamsel::news {
namespace {

// Holds the lock until the scope ends (every return path releases it before the reply).
class Held {
 public:
  explicit Held(NewsLock& lock) : lock_(lock) { lock_.lock(); }
  ~Held() { lock_.unlock(); }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;

 private:
  NewsLock& lock_;
};

AppResult<NewsFeed> refresh(const NewsFetchConfig& config) {
  auto body = fetch_news_body(config);
  if (!body) return fail(body.error());
  auto feed = read_news_feed(*body);
  if (!feed) return fail(feed.error());
  if (auto valid = validate_news_feed(*feed); !valid) return fail(valid.error());
  return feed;
}

std::vector<NewsEvent> visible_now(const NewsStateFile& state) {
  if (!state.cached_feed) return {};
  return visible_news_events(state.cached_feed->events, state.last_acknowledged_sequence,
                             news_instant(timetext::now()));
}

}  // namespace

void NewsLock::lock() {
  std::unique_lock l(mutex_);
  const uint64_t ticket = next_ticket_++;
  cv_.wait(l, [&] { return serving_ == ticket; });
}

void NewsLock::unlock() {
  {
    std::lock_guard l(mutex_);
    ++serving_;
  }
  cv_.notify_all();
}

AppResult<NewsReply> check_news(const NewsContext& context, NewsLock& lock) {
  NewsReply reply;
  {
    Held held(lock);
    auto path = news_state_path(context.config_dir);
    if (!path) return fail(path.error());
    NewsStateFile state = load_news_state(*path);
    auto feed = refresh(context.fetch);
    if (feed) {
      state.cached_feed = std::move(*feed);
      if (auto saved = save_news_state(*path, state); !saved) return fail(saved.error());
    } else {
      std::ostream& out = context.errors ? *context.errors : std::cerr;
      out << ("[tamsel] news refresh failed: " + feed.error().display() + "\n") << std::flush;
      reply.stale = true;
    }
    reply.events = visible_now(state);
  }
  return reply;
}

AppResult<NewsReply> acknowledge_news(const NewsContext& context, NewsLock& lock,
                                      const std::string& event_id) {
  NewsReply reply;
  {
    Held held(lock);
    auto path = news_state_path(context.config_dir);
    if (!path) return fail(path.error());
    NewsStateFile state = load_news_state(*path);
    const NewsEvent* found = nullptr;
    if (state.cached_feed)
      for (const NewsEvent& e : state.cached_feed->events)
        if (e.id == event_id) {
          found = &e;
          break;
        }
    if (!found) return fail(AppError::invalid_argument("unknown news event " + event_id));
    state.last_acknowledged_sequence = std::max(state.last_acknowledged_sequence, found->sequence);
    if (auto saved = save_news_state(*path, state); !saved) return fail(saved.error());
    reply.events = visible_now(state);
  }
  return reply;
}

}  // namespace tamsel::news
