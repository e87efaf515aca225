// The feed's records, time texts and validation rules.
#include <algorithm>
#include <set>

#include "core/unicode.h"
#include "news/news.h"

namespace tamsel::news {
namespace {

// Indexed by the numeric value of NewsSeverity, in both directions, by the codec at the end of the
// file. The order must stay that of the enum.
constexpr std::array<std::string_view, 3> kSeverityNames{"info", "important", "critical"};

// Compares against ASCII only, so the result does not depend on the C locale and bytes of 0x80 and
// above are never digits.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The value of `n` digits at `pos`, or nothing when one of them is not a digit.
std::optional<int> digits(std::string_view s, std::size_t pos, std::size_t n) {
  // This bounds check also serves the callers: once a field has been read, they may index the
  // separators before it without testing the size again.
  if (pos + n > s.size()) return std::nullopt;
  int v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (!is_digit(s[i])) return std::nullopt;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

// Every fourth year, except centuries not divisible by 400: 2000 is a leap year, 1900 is not.
bool is_leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// `m` must be 1 to 12, as it indexes the table directly. parse_rfc3339 tests the month first, and
// its || chain stops before this call when the month is out of range.
int days_in_month(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t days_from_civil(int64_t y, int m, int d) {
  // Counts years from March, so that a leap day falls at the end of its year. January and February
  // belong to the year before.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // Day of the March-based year, from 0. January 1 gives (153 * 10 + 2) / 5 + 1 - 1 = 306.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era is 400 years, or 146097 days. For 1970-01-01 the year becomes 1969, era 4, year of era
  // 369 and day of era 135080, so 584388 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

// Reads fixed columns from left to right and gives up at the first mismatch. The whole text must
// be used up, so blanks around it are refused too.
std::optional<NewsInstant> parse_rfc3339(std::string_view s) {
  // YYYY-MM-DD
  auto year = digits(s, 0, 4), month = digits(s, 5, 2), day = digits(s, 8, 2);
  // The three reads come first: if they succeed the text has at least 10 characters, which makes
  // s[4] and s[7] valid.
  if (!year || !month || !day || s[4] != '-' || s[7] != '-') return std::nullopt;
  if (*month < 1 || *month > 12 || *day < 1 || *day > days_in_month(*year, *month))
    return std::nullopt;
  if (s.size() < 11 || (s[10] != 'T' && s[10] != 't' && s[10] != ' ')) return std::nullopt;
  // HH:MM:SS
  auto hour = digits(s, 11, 2), minute = digits(s, 14, 2), second = digits(s, 17, 2);
  if (!hour || !minute || !second || s[13] != ':' || s[16] != ':') return std::nullopt;
  // A second of 60 is let through for any minute, and is folded into :59 further down.
  if (*hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  std::size_t pos = 19;
  int64_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    // The weight of the first fraction digit, in nanoseconds: ".5" gives 5 * 100000000. After nine
    // digits the division brings it to 0, so further digits are read but add nothing.
    std::size_t start = pos, scale = 100000000;
    while (pos < s.size() && is_digit(s[pos])) {
      // Digits past the ninth are below a nanosecond.
      nanos += (s[pos] - '0') * static_cast<int64_t>(scale);
      scale /= 10;
      ++pos;
    }
    if (pos == start) return std::nullopt;
  }
  if (pos >= s.size()) return std::nullopt;  // the offset is required
  int64_t offset = 0;
  if (s[pos] == 'Z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    auto oh = digits(s, pos + 1, 2), om = digits(s, pos + 4, 2);
    if (!oh || !om || s[pos + 3] != ':' || *oh > 23 || *om > 59) return std::nullopt;
    // Signed seconds east of UTC. "+02:00" gives 7200, which is subtracted below, so 12:00 there
    // becomes 10:00 UTC.
    offset = (*oh * 60 + *om) * 60 * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  int sec = *second;
  // Keeps the leap second inside the second before it: 23:59:60.5 becomes :59 with 1500000000
  // nanos. As seconds are compared first, it still sorts before the next midnight.
  if (sec == 60) {
    sec = 59;
    nanos += 1000000000;
  }
  int64_t secs = days_from_civil(*year, *month, *day) * 86400 + *hour * 3600 + *minute * 60 +
                 sec - offset;
  return NewsInstant{secs, nanos};
}

// --- action links ----------------------------------------------------------------------

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
// Gives -1 for anything but a hex digit, so callers must test for >= 0 before using the value.
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  c = lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Decodes in a single pass: "%6E" becomes "n", while "%2541" becomes "%41" and is not decoded
// again. A "%" without two hex digits after it stays as it is.
std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The IPv4 number parser's verdict on one part: whether it is a number at all.
bool ipv4_number(std::string_view part) {
  // The prefix picks the radix: "0x" means hex, any other leading zero octal, and a lone "0" stays
  // decimal. "0x" with nothing after it counts as a number, since the loop then finds no bad
  // digit.
  if (part.empty()) return false;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    part.remove_prefix(2);
    radix = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    radix = 8;
  }
  for (char c : part) {
    if (radix == 10 && !is_digit(c)) return false;
    if (radix == 8 && (c < '0' || c > '7')) return false;
    if (radix == 16 && hex_value(c) < 0) return false;
  }
  return true;
}

// The Standard's "ends in a number": such a host is parsed as IPv4 (or fails).
bool ends_in_a_number(std::string_view host) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    auto dot = host.find('.', start);
    parts.push_back(host.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // One trailing dot is ignored, so "1.2.3.4." is judged by its "4". An empty host has a single
  // empty part and is no number.
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  // Plain digits count even where the octal reading would refuse them: "08" is a number here,
  // though ipv4_number alone says no.
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
  return ipv4_number(last);
}

// Applied after the conversion to ASCII, which lets such characters through. It also stops a
// doubly encoded host: the "%" left over from "%2541" is refused here.
bool forbidden_domain_code_point(unsigned char c) {
  if (c <= 0x20 || c == 0x7F) return true;
  switch (c) {
    case '#': case '%': case '/': case ':': case '<': case '>': case '?': case '@':
    case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

}  // namespace

NewsInstant news_instant(std::chrono::system_clock::time_point t) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  // Division rounds towards zero, so times before 1970 leave a negative remainder. The step below
  // restores 0 to 999999999: -1 ns becomes second -1 with 999999999 nanos.
  int64_t secs = ns / 1000000000, rem = ns % 1000000000;
  if (rem < 0) {
    rem += 1000000000;
    --secs;
  }
  return {secs, rem};
}

AppResult<NewsInstant> parse_news_time(std::string_view text, std::string_view field) {
  if (auto t = parse_rfc3339(text)) return *t;
  return fail(AppError::invalid_argument("news " + std::string(field) +
                                         " must be an RFC 3339 timestamp"));
}

// Defined with ICU in idna.cpp: UTS #46 to ASCII as the URL Standard runs it, or nothing.
std::optional<std::string> domain_to_ascii(std::string_view domain);

std::optional<UrlAuthority> parse_url_authority(std::string_view raw) {
  // Leading and trailing C0 controls and spaces go; tabs and line breaks anywhere go.
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
  std::string s;
  for (char c : raw)
    if (c != '\t' && c != '\n' && c != '\r') s += c;

  // There is no base URL to resolve against, so a text without a leading scheme and its ":" yields
  // nothing.
  if (s.empty() || !is_alpha(s[0])) return std::nullopt;
  std::size_t i = 0;
  UrlAuthority out;
  while (i < s.size() && (is_alpha(s[i]) || is_digit(s[i]) || s[i] == '+' || s[i] == '-' ||
                          s[i] == '.'))
    out.scheme += lower(s[i++]);
  if (i >= s.size() || s[i] != ':') return std::nullopt;
  ++i;
  if (out.scheme != "https") return out;

  // A special scheme: any run of "/" and "\" leads to the authority.
  while (i < s.size() && (s[i] == '/' || s[i] == '\\')) ++i;
  // A backslash ends the authority just as "/" does: in `a\@b` the host is `a`, and the "@" is
  // part of the path.
  std::size_t end = i;
  while (end < s.size() && s[end] != '/' && s[end] != '\\' && s[end] != '?' && s[end] != '#') ++end;
  std::string_view authority = std::string_view(s).substr(i, end - i);

  // The last "@" separates the host, so in `a@b@c` the host is `c` and `a@b` is user information.
  auto at = authority.rfind('@');
  if (at != std::string_view::npos) {
    std::string_view userinfo = authority.substr(0, at);
    // User name before the first ":", password after it; either one makes credentials.
    auto colon = userinfo.find(':');
    // With a colon, more than one character means a name or a password is there: "u:" and ":p"
    // count, a lone ":" does not.
    out.has_credentials = colon == std::string_view::npos ? !userinfo.empty() : userinfo.size() > 1;
    authority.remove_prefix(at + 1);
  }

  // Host, then an optional port; a ":" inside brackets belongs to an IPv6 address.
  std::size_t host_end = 0;
  bool in_brackets = false;
  while (host_end < authority.size()) {
    char c = authority[host_end];
    if (c == '[') in_brackets = true;
    if (c == ']') in_brackets = false;
    if (c == ':' && !in_brackets) break;
    ++host_end;
  }
  std::string_view host = authority.substr(0, host_end);
  if (host.empty()) return std::nullopt;
  if (host_end < authority.size()) {
    std::string_view port = authority.substr(host_end + 1);
    // The port is checked but not returned. Testing the limit after each digit keeps the value
    // small enough not to overflow, however long the text. An empty port after the ":" is
    // accepted.
    uint32_t value = 0;
    for (char c : port) {
      if (!is_digit(c)) return std::nullopt;
      value = value * 10 + static_cast<uint32_t>(c - '0');
      if (value > 65535) return std::nullopt;
    }
  }

  if (host.front() == '[') {
    // An IPv6 literal: never an allowed host, whether or not it is well formed.
    if (host.back() != ']') return std::nullopt;
    out.ip_host = true;
    out.host = std::string(host);
    return out;
  }
  // The order matters: escapes are resolved before the IDNA mapping, so an escaped spelling of a
  // domain ends up as the same ASCII host as the plain one. The number test must see this result
  // too, since the mapping turns full-width digits into ASCII ones.
  auto ascii = domain_to_ascii(unicode::decode_lossy(percent_decode(host)));
  if (!ascii || ascii->empty()) return std::nullopt;
  for (char c : *ascii)
    if (forbidden_domain_code_point(static_cast<unsigned char>(c))) return std::nullopt;
  if (ends_in_a_number(*ascii)) out.ip_host = true;  // an IPv4 address (or a failure)
  out.host = std::move(*ascii);
  return out;
}

bool news_action_url_allowed(std::string_view url) {
  auto a = parse_url_authority(url);
  if (!a || a->scheme != "https" || a->has_credentials || a->ip_host || a->host.empty())
    return false;
  const std::string domain(news_link_domain());
  const std::string& h = a->host;
  // The dot in the suffix keeps out names that merely end alike: for a domain "d.test", "a.d.test"
  // passes and "bad.test" does not. The size test needs at least one character before that dot.
  return h == domain || h == news_feed_host() ||
         (h.size() > domain.size() + 1 && h.ends_with("." + domain));
}

AppResult<void> validate_news_feed(const NewsFeed& feed) {
  auto invalid = [](std::string m) { return fail(AppError::invalid_argument(std::move(m))); };
  if (feed.schema_version != NEWS_SCHEMA_VERSION)
    return invalid("unsupported news schema version " + std::to_string(feed.schema_version));
  if (feed.events.size() > MAX_NEWS_EVENTS)
    return invalid("news feed contains more than " + std::to_string(MAX_NEWS_EVENTS) + " events");

  std::set<std::string> ids;
  std::set<uint64_t> sequences;
  // Starting at 0 makes 1 the lowest sequence that passes. Gaps between sequences are fine.
  uint64_t previous = 0;
  // Blank text counts as empty, but the limit is applied to the untrimmed text, in characters and
  // not bytes.
  auto has_content = [](const std::string& s, std::size_t max) {
    return !unicode::trim(s).empty() && unicode::char_count(s) <= max;
  };
  for (const NewsEvent& e : feed.events) {
    const std::string& id = e.id;
    bool id_ok = !id.empty() && unicode::char_count(id) <= 80 &&
                 std::all_of(id.begin(), id.end(),
                             [](char c) { return (c >= 'a' && c <= 'z') || is_digit(c) || c == '-'; });
    if (!id_ok) return invalid("invalid news event id " + id);
    if (!ids.insert(id).second) return invalid("duplicate news event id " + id);
    if (e.sequence <= previous || e.sequence > MAX_NEWS_SEQUENCE ||
        !sequences.insert(e.sequence).second)
      return invalid("news event sequences must be unique and strictly increasing");
    auto published = parse_news_time(e.published_at, "published_at");
    if (!published) return fail(published.error());
    if (e.expires_at) {
      auto expires = parse_news_time(*e.expires_at, "expires_at");
      if (!expires) return fail(expires.error());
      // Compares instants, not texts: 12:00+02:00 and 10:00Z are the same moment, and an event
      // with those two times is refused because equality is not enough.
      if (*expires <= *published) return invalid("news event " + id + " expires before it is published");
    }
    bool locales_ok = e.translations.contains("en");
    for (const auto& [locale, t] : e.translations)
      if (std::find(NEWS_LOCALES.begin(), NEWS_LOCALES.end(), locale) == NEWS_LOCALES.end())
        locales_ok = false;
    if (!locales_ok) return invalid("news event " + id + " must contain English and only supported locales");
    for (const auto& [locale, t] : e.translations) {
      if (!has_content(t.title, 160) || !has_content(t.body, 4000))
        return invalid("news event " + id + " has invalid translated content");
      if (t.action_label && !has_content(*t.action_label, 80))
        return invalid("news event " + id + " has an invalid action label");
    }
    // Action and labels go together: with an action every translation needs a label, without one
    // none may have it.
    if (e.action) {
      bool labelled = std::all_of(e.translations.begin(), e.translations.end(),
                                  [](const auto& t) { return t.second.action_label.has_value(); });
      if (!labelled || !news_action_url_allowed(e.action->url))
        return invalid("news event " + id + " has an invalid action");
    } else {
      for (const auto& [locale, t] : e.translations)
        if (t.action_label) return invalid("news event " + id + " has an action label without an action");
    }
    previous = e.sequence;
  }
  // Sequences have been shown to increase, so the last event holds the highest. An empty feed must
  // state 0.
  uint64_t last = feed.events.empty() ? 0 : feed.events.back().sequence;
  if (feed.latest_sequence != last)
    return invalid("news latest_sequence must equal the highest event sequence");
  return {};
}

// Checks only the JSON form. The rules on content are in validate_news_feed, which the caller runs
// as a separate step.
AppResult<NewsFeed> read_news_feed(std::string_view text) {
  auto feed = json::from_text<NewsFeed>(text);
  if (!feed) return fail(AppError::json(feed.error()));
  return std::move(*feed);
}

}  // namespace tamsel::news

namespace tamsel::json {

Result<news::NewsSeverity> Codec<news::NewsSeverity>::decode(Decoder& d) {
  auto s = d.read_string("enum NewsSeverity");
  if (!s) return err(std::move(s.error()));
  // The position of the name is the enum value: "important" is found at 1 and becomes Important.
  // The match is exact, including case.
  for (std::size_t i = 0; i < news::kSeverityNames.size(); ++i)
    if (news::kSeverityNames[i] == *s) return static_cast<news::NewsSeverity>(i);
  return err(d.fix(unknown_variant(*s, news::kSeverityNames)));
}

// `s` must be one of the declared enumerators, because the array access is not checked.
Value Codec<news::NewsSeverity>::encode(news::NewsSeverity s) {
  return Value(news::kSeverityNames[static_cast<std::size_t>(s)]);
}

}  // namespace tamsel::json
