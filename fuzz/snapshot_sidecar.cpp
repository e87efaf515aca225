// The snapshot sidecar reader ({"words":..,"bytes":..}) over arbitrary text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "snapshots/snapshots.h"

// The re-encoded text is thrown away: only a crash counts, and count_tokens runs even on text that
// is no sidecar, so both readers see each input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto meta = tamsel::json::from_text<tamsel::snapshots::SnapshotMeta>(text);
  if (meta) (void)tamsel::json::write(tamsel::json::encode(*meta));
  (void)tamsel::snapshots::count_tokens(text);
  return 0;
}
