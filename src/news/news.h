// The announcement feed: its records and their strict JSON form, time texts, validation,
// the cached state in news-state.json, the HTTPS fetch, and the two news commands.
#pragma once

#include <array>
#include <chrono>
#include <compare>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.h"
#include "core/json.h"

namespace tamsel::news {

inline constexpr uint32_t NEWS_SCHEMA_VERSION = 1;
inline constexpr std::size_t MAX_NEWS_EVENTS = 100;
inline constexpr uint64_t MAX_NEWS_SEQUENCE = (uint64_t{1} << 53) - 1;
inline constexpr std::array<std::string_view, 6> NEWS_LOCALES{"en", "uk", "de", "es", "fr", "ja"};
inline constexpr std::string_view NEWS_FEED_PATH = "/news/v1/feed.json";
inline constexpr std::size_t NEWS_FEED_MAX_BYTES = 262144;
inline constexpr std::chrono::milliseconds NEWS_FETCH_TIMEOUT{10000};

// The news service's host and the maker's web domain, fixed when the program is built.
std::string_view news_feed_host();
std::string_view news_link_domain();

// ---------------------------------------------------------------------------------------
// Records.
enum class NewsSeverity { Info, Important, Critical };

struct NewsTranslation {
  std::string title;
  std::string body;
  std::optional<std::string> action_label;
  bool operator==(const NewsTranslation&) const = default;
};

struct NewsAction {
  std::string url;
  bool operator==(const NewsAction&) const = default;
};

struct NewsEvent {
  std::string id;
  uint64_t sequence = 0;
  std::string published_at;
  std::optional<std::string> expires_at;
  NewsSeverity severity = NewsSeverity::Info;
  // A locale given twice in a document: the later one replaces the earlier.
  std::map<std::string, NewsTranslation> translations;
  std::optional<NewsAction> action;
  bool operator==(const NewsEvent&) const = default;
};

struct NewsFeed {
  uint32_t schema_version = 0;
  uint64_t latest_sequence = 0;
  std::vector<NewsEvent> events;
  bool operator==(const NewsFeed&) const = default;
};

// The content of news-state.json.
struct NewsStateFile {
  uint32_t schema_version = NEWS_SCHEMA_VERSION;
  uint64_t last_acknowledged_sequence = 0;
  std::optional<NewsFeed> cached_feed;
  bool operator==(const NewsStateFile&) const = default;
};

// The reply of both commands.
struct NewsReply {
  std::vector<NewsEvent> events;
  bool stale = false;
};

// ---------------------------------------------------------------------------------------
// Time texts. An instant in UTC with nanoseconds; a leap second (:60) is the second :59
// with nanos of one second or more, so it orders after every instant of :59.
struct NewsInstant {
  int64_t seconds = 0;  // since the Unix epoch
  int64_t nanos = 0;
  auto operator<=>(const NewsInstant&) const = default;
};
NewsInstant news_instant(std::chrono::system_clock::time_point t);

// A strict RFC 3339 date-time with a required offset; `field` names the field in the
// error ("news published_at must be an RFC 3339 timestamp").
AppResult<NewsInstant> parse_news_time(std::string_view text, std::string_view field);

// ---------------------------------------------------------------------------------------
// Action links. The scheme, credentials and host of a URL as the WHATWG URL Standard
// parses them (no base URL). The page re-parses the link with the browser's parser before
// opening it, so both sides see the same host.
struct UrlAuthority {
  std::string scheme;         // lower case
  bool has_credentials = false;
  bool ip_host = false;       // an IPv4 or IPv6 address
  std::string host;           // the serialised host (a lower-case ASCII domain)
};
// Nothing when the text does not parse as an absolute URL. Only the special scheme
// "https" is parsed past its scheme; any other scheme gives just the scheme.
std::optional<UrlAuthority> parse_url_authority(std::string_view url);
// Whether a link may be offered: https, no credentials, a domain host that is the link
// domain, one of its subdomains, or the feed host.
bool news_action_url_allowed(std::string_view url);

// The feed rules in order; the first failure as InvalidArgument.
AppResult<void> validate_news_feed(const NewsFeed& feed);

// Reads a document in the strict form (objects only, no unknown keys at any depth).
AppResult<NewsFeed> read_news_feed(std::string_view text);

// ---------------------------------------------------------------------------------------
// State file and replies.
using ConfigDir = std::function<AppResult<std::filesystem::path>()>;

AppResult<std::filesystem::path> news_state_path(const ConfigDir& config_dir);
// Never fails, never writes: a missing, unreadable, malformed or foreign file is the
// default state; a cached feed that no longer validates is dropped (the mark stays).
NewsStateFile load_news_state(const std::filesystem::path& path);
// Pretty (two blanks, no final line break), through news-state.json.tmp, mode 0600.
AppResult<void> save_news_state(const std::filesystem::path& path, const NewsStateFile& state);
std::string write_news_state(const NewsStateFile& state);

std::vector<NewsEvent> visible_news_events(const std::vector<NewsEvent>& events, uint64_t mark,
                                           NewsInstant now);
json::Value news_reply_value(const NewsReply& reply);
std::string write_news_reply(const NewsReply& reply);

// ---------------------------------------------------------------------------------------
// Fetching.
struct NewsFetchConfig {
  std::string url;      // the feed's full address
  std::string ca_file;  // a PEM bundle to trust instead of the system store; empty: system
  std::chrono::milliseconds timeout = NEWS_FETCH_TIMEOUT;
};
// The built-in address with the system trust store. Test builds only: TAMSEL_TEST_NEWS_URL
// and TAMSEL_TEST_NEWS_CA, when set and not empty, replace the address and the store.
NewsFetchConfig default_news_fetch_config();
// The body of one GET (at most NEWS_FEED_MAX_BYTES).
AppResult<std::string> fetch_news_body(const NewsFetchConfig& config);

// ---------------------------------------------------------------------------------------
// Commands.

// An asynchronous mutex with one permit; waiters are served one at a time, in arrival order.
class NewsLock {
 public:
  void lock();
  void unlock();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  uint64_t next_ticket_ = 0;
  uint64_t serving_ = 0;
};

// Beside news-state.json: the first failed refresh of the day, "{local time} news refresh
// failed: {reason}", one line.
inline constexpr std::string_view kNewsRefreshLog = "news-refresh.log";

struct NewsContext {
  ConfigDir config_dir;
  NewsFetchConfig fetch;
  std::ostream* errors = nullptr;  // gets each line the log gets, as "[tamsel] ..." (tests)
};

// Both hold `lock` over reading, fetching, deciding and writing, and release it before
// they return.
AppResult<NewsReply> check_news(const NewsContext& context, NewsLock& lock);
AppResult<NewsReply> acknowledge_news(const NewsContext& context, NewsLock& lock,
                                      const std::string& event_id);

}  // namespace tamsel::news

namespace tamsel::json {

template <>
struct Codec<news::NewsSeverity> {
  static Result<news::NewsSeverity> decode(Decoder& d);
  static Value encode(news::NewsSeverity s);
};

template <>
struct Record<news::NewsTranslation> {
  using T = news::NewsTranslation;
  static constexpr std::string_view name = "NewsTranslation";
  static constexpr bool allow_seq = false;
  static constexpr bool deny_unknown = true;
  static constexpr auto fields = std::tuple{
      required("title", &T::title), required("body", &T::body),
      field("action_label", &T::action_label, Omit::IfNone)};
};

template <>
struct Record<news::NewsAction> {
  using T = news::NewsAction;
  static constexpr std::string_view name = "NewsAction";
  static constexpr bool allow_seq = false;
  static constexpr bool deny_unknown = true;
  static constexpr auto fields = std::tuple{required("url", &T::url)};
};

template <>
struct Record<news::NewsEvent> {
  using T = news::NewsEvent;
  static constexpr std::string_view name = "NewsEvent";
  static constexpr bool allow_seq = false;
  static constexpr bool deny_unknown = true;
  static constexpr auto fields = std::tuple{
      required("id", &T::id),
      required("sequence", &T::sequence),
      required("published_at", &T::published_at),
      field("expires_at", &T::expires_at, Omit::IfNone),
      required("severity", &T::severity),
      required("translations", &T::translations),
      field("action", &T::action, Omit::IfNone)};
};

template <>
struct Record<news::NewsFeed> {
  using T = news::NewsFeed;
  static constexpr std::string_view name = "NewsFeed";
  static constexpr bool allow_seq = false;
  static constexpr bool deny_unknown = true;
  static constexpr auto fields = std::tuple{required("schema_version", &T::schema_version),
                                            required("latest_sequence", &T::latest_sequence),
                                            required("events", &T::events)};
};

template <>
struct Record<news::NewsStateFile> {
  using T = news::NewsStateFile;
  static constexpr std::string_view name = "NewsStateFile";
  static constexpr bool allow_seq = false;
  static constexpr bool deny_unknown = true;
  static constexpr auto fields = std::tuple{
      required("schema_version", &T::schema_version),
      required("last_acknowledged_sequence", &T::last_acknowledged_sequence),
      field("cached_feed", &T::cached_feed)};
};

template <>
struct Record<news::NewsReply> {
  using T = news::NewsReply;
  static constexpr std::string_view name = "NewsReply";
  static constexpr auto fields = std::tuple{field("events", &T::events), field("stale", &T::stale)};
};

}  // namespace tamsel::json
