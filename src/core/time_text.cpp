/*
 * Turns points in time into text or a microsecond count. The functions without an argument read
 * now(), which asks a replaceable clock under a mutex and falls back to the system clock. Local
 * texts pass through local_tm and format_tm, while the UTC text breaks down its whole seconds
 * itself and appends its own fraction.
 */
#include "core/time_text.h"

#include <ctime>
#include <mutex>

namespace tamsel::timetext {

namespace {
std::mutex clock_mutex;
std::function<SystemTime()> clock_fn;

std::string format_tm(const std::tm& tm, const char* pattern) {
  char buf[64];
  std::size_t n = std::strftime(buf, sizeof buf, pattern, &tm);
  return std::string(buf, n);
}

std::tm local_tm(SystemTime t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  return tm;
}
}  // namespace

SystemTime now() {
  // The lock stays held while the installed clock runs, so that function must not call now or
  // set_clock itself.
  std::lock_guard lock(clock_mutex);
  return clock_fn ? clock_fn() : std::chrono::system_clock::now();
}

void set_clock(std::function<SystemTime()> clock) {
  std::lock_guard lock(clock_mutex);
  clock_fn = std::move(clock);
}

std::string local_text(SystemTime t) { return format_tm(local_tm(t), "%Y-%m-%dT%H:%M:%S"); }
std::string now_local_text() { return local_text(now()); }
std::string local_date_text(SystemTime t) { return format_tm(local_tm(t), "%Y-%m-%d"); }
std::string local_date_text() { return local_date_text(now()); }
std::string local_stamp_text(SystemTime t) { return format_tm(local_tm(t), "%Y%m%d-%H%M%S"); }

std::string rfc3339_text(SystemTime t) {
  using namespace std::chrono;
  auto since = t.time_since_epoch();
  // Rounding down, not towards zero, keeps the fraction non-negative before 1970 too: -0.25 s
  // becomes second -1 plus 750000000 ns.
  auto secs = floor<seconds>(since);
  auto nanos = duration_cast<nanoseconds>(since - secs).count();
  std::time_t tt = static_cast<std::time_t>(secs.count());
  std::tm tm{};
  gmtime_r(&tt, &tm);
  std::string out = format_tm(tm, "%Y-%m-%dT%H:%M:%S");
  if (nanos != 0) {
    char buf[32];
    // The shortest exact width is taken: 500000000 ns gives ".500" and 1500000 ns gives ".001500".
    if (nanos % 1000000 == 0)
      std::snprintf(buf, sizeof buf, ".%03lld", static_cast<long long>(nanos / 1000000));
    else if (nanos % 1000 == 0)
      std::snprintf(buf, sizeof buf, ".%06lld", static_cast<long long>(nanos / 1000));
    else
      std::snprintf(buf, sizeof buf, ".%09lld", static_cast<long long>(nanos));
    out += buf;
  }
  out += "+00:00";
  return out;
}

long long unix_micros(SystemTime t) {
  return std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
}

}  // namespace tamsel::timetext
