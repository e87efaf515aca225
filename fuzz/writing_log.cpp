// The writing log reader (writing-stats.json) over arbitrary text; what it reads must be
// written and read back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "stats/stats.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto stats = tamsel::json::from_text<tamsel::stats::WritingStats>(text);
  if (!stats) return 0;
  const std::string written = tamsel::stats::writing_stats_file_text(*stats);
  auto again = tamsel::json::from_text<tamsel::stats::WritingStats>(written);
  if (!again || !(*again == *stats)) std::abort();
  return 0;
}
