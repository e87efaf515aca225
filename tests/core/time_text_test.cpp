/*
 * Checks the texts made from time points: local ones that follow TZ, RFC 3339 ones in UTC, and the
 * clock behind now(). Zone and clock are process-wide, so the fixture saves TZ before each test
 * and afterwards puts back both it and the real clock. Tests build their instants with utc() and
 * call zone() before asking for local text.
 */
#include "core/time_text.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <ctime>
#include <optional>
#include <string>

namespace tamsel::timetext {
namespace {

using namespace std::chrono;

// A UTC wall-clock time as a time point.
SystemTime utc(int y, int mo, int d, int h, int mi, int s) {
  return sys_days(year(y) / mo / d) + hours(h) + minutes(mi) + seconds(s);
}

// Runs the test under a given time zone and restores the previous one afterwards.
class TimeTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = ::getenv("TZ")) old_tz_ = tz;
  }
  void TearDown() override {
    // A TZ that was unset before is removed again; tzset then makes the C library take up the
    // change.
    if (old_tz_)
      ::setenv("TZ", old_tz_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
    set_clock(nullptr);
  }
  static void zone(const char* tz) {
    ::setenv("TZ", tz, 1);
    ::tzset();
  }

 private:
  std::optional<std::string> old_tz_;
};

// POSIX zone rules count hours west of UTC, so CET-1 is one hour ahead. Summer time runs from the
// last Sunday of March to the last Sunday of October.
constexpr const char* kParis = "CET-1CEST,M3.5.0,M10.5.0/3";
constexpr const char* kNewYork = "EST5EDT,M3.2.0,M11.1.0";

TEST_F(TimeTextTest, LocalTextsFollowTheZone) {
  zone("UTC0");
  const SystemTime t = utc(2026, 3, 2, 9, 5, 3);
  EXPECT_EQ(local_text(t), "2026-03-02T09:05:03");
  EXPECT_EQ(local_date_text(t), "2026-03-02");
  EXPECT_EQ(local_stamp_text(t), "20260302-090503");
  // The fraction never shows in local texts.
  EXPECT_EQ(local_text(t + milliseconds(999)), "2026-03-02T09:05:03");

  zone(kParis);
  // 08:05:03 plus one hour; the July instant below gets two, 12:00 to 14:00.
  EXPECT_EQ(local_text(utc(2026, 3, 2, 8, 5, 3)), "2026-03-02T09:05:03");
  EXPECT_EQ(local_text(utc(2026, 7, 1, 12, 0, 0)), "2026-07-01T14:00:00");  // summer time
  zone(kNewYork);
  // Late evening local time is still the previous day.
  const SystemTime evening = utc(2026, 1, 1, 3, 30, 0);
  // 03:30 UTC less five hours is 22:30 on the day, and here the year, before.
  EXPECT_EQ(local_text(evening), "2025-12-31T22:30:00");
  EXPECT_EQ(local_date_text(evening), "2025-12-31");
  EXPECT_EQ(local_stamp_text(evening), "20251231-223000");
}

TEST_F(TimeTextTest, Rfc3339IsUtcWithShortestExactFraction) {
  zone(kParis);  // the local zone plays no part
  const SystemTime t = utc(2026, 3, 2, 9, 5, 3);
  struct Case {
    nanoseconds sub;
    const char* text;
  };
  // The fraction takes 0, 3, 6 or 9 digits, the fewest of these that lose nothing: 120 ms stays
  // .120, and 100 µs needs .000100.
  const Case cases[] = {
      {nanoseconds(0), "2026-03-02T09:05:03+00:00"},
      {milliseconds(5), "2026-03-02T09:05:03.005+00:00"},
      {milliseconds(120), "2026-03-02T09:05:03.120+00:00"},
      {microseconds(123456), "2026-03-02T09:05:03.123456+00:00"},
      {microseconds(1), "2026-03-02T09:05:03.000001+00:00"},
      {microseconds(100), "2026-03-02T09:05:03.000100+00:00"},
      {nanoseconds(123456789), "2026-03-02T09:05:03.123456789+00:00"},
      {nanoseconds(1), "2026-03-02T09:05:03.000000001+00:00"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(rfc3339_text(t + duration_cast<system_clock::duration>(c.sub)), c.text);
  // Before the epoch the fraction still counts forward from the whole second.
  EXPECT_EQ(rfc3339_text(utc(1969, 12, 31, 23, 59, 59) + milliseconds(250)),
            "1969-12-31T23:59:59.250+00:00");
}

TEST_F(TimeTextTest, ClockIsReplaceable) {
  zone("UTC0");
  const SystemTime fixed = utc(2026, 3, 2, 9, 5, 3);
  // From here now(), now_local_text() and local_date_text() without an argument read this fixed
  // time.
  set_clock([fixed] { return fixed; });
  EXPECT_EQ(now(), fixed);
  EXPECT_EQ(now_local_text(), "2026-03-02T09:05:03");
  EXPECT_EQ(local_date_text(), "2026-03-02");
  set_clock(nullptr);
  EXPECT_GT(now(), utc(2025, 1, 1, 0, 0, 0));
  EXPECT_EQ(unix_micros(utc(1970, 1, 1, 0, 0, 1) + microseconds(5)), 1'000'005);
  EXPECT_EQ(unix_micros(fixed), 1772442303LL * 1'000'000);
}

}  // namespace
}  // namespace tamsel::timetext
