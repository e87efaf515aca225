// The strict JSON reader over arbitrary text: parsing must fail cleanly or give a value
// whose printed form parses again to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto v = tamsel::json::parse(text);
  if (!v) {
    (void)v.error().to_string();
    return 0;
  }
  const std::string printed = tamsel::json::write(*v, tamsel::json::kCompact);
  auto again = tamsel::json::parse(printed);
  if (!again) std::abort();
  if (tamsel::json::write(*again, tamsel::json::kCompact) != printed) std::abort();
  return 0;
}
