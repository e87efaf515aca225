// Time texts used in files and replies, and the clock they read (replaceable in tests).
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace tamsel::timetext {

using SystemTime = std::chrono::system_clock::time_point;

// The process clock. Tests replace it (set_clock) instead of sleeping; nullptr restores
// the system clock.
SystemTime now();
void set_clock(std::function<SystemTime()> clock);

// Local time as "%Y-%m-%dT%H:%M:%S" (no fraction, no offset).
std::string now_local_text();
std::string local_text(SystemTime t);
// Local date as "%Y-%m-%d".
std::string local_date_text();
std::string local_date_text(SystemTime t);
// Local "%Y%m%d-%H%M%S" (snapshot stamps).
std::string local_stamp_text(SystemTime t);
// RFC 3339 in UTC: "%Y-%m-%dT%H:%M:%S", a fraction of 3, 6 or 9 digits only when the
// sub-second part is not zero, then "+00:00" (never "Z").
std::string rfc3339_text(SystemTime t);
// Microseconds since the Unix epoch (ids built from time).
long long unix_micros(SystemTime t);

}  // namespace tamsel::timetext
