// check_news and acknowledge_news, serialised by NewsLock.
#include <ostream>

#include "core/folder.h"
#include "core/fs.h"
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

// A refresh that failed is noted in the log beside the state, with its time, at most once
// a day (the first failure of each local day), and never on standard error: a feed out of
// reach (no network, or a build whose feed host does not exist) is no fault of the
// writer's setup, and a start says nothing of it. `also` gets the same line.
void log_refresh_failure(const std::filesystem::path& state_path, const AppError& error, std::ostream* also) {
  const auto log = state_path.parent_path() / std::string(kNewsRefreshLog);
  const std::string now = timetext::now_local_text();
  const std::string today = now.substr(0, now.find('T'));
  auto last = fs::read_file(log, fs::Links::Refuse, fs::caps::kSettings);
  if (last && last->starts_with(today + "T")) return;
  const std::string failure = "news refresh failed: " + error.display();
  (void)fs::write_atomic(log, now + " " + failure + "\n", fs::WriteOptions{.create_parents = false, .mode = 0600});
  if (also) *also << ("[tamsel] " + failure + "\n") << std::flush;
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
      log_refresh_failure(*path, feed.error(), context.errors);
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
