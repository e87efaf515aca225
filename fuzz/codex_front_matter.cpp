// The codex entry reader (front matter and body) over arbitrary text; what it reads must
// render and read back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "codex/codex.h"
#include "core/unicode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // Entry files are read as UTF-8 text; other bytes never reach the parser.
  if (!tamsel::unicode::is_valid_utf8(text)) return 0;
  auto parsed = tamsel::codex::parse_codex_entry(text);
  if (!parsed) return 0;
  const std::string rendered = tamsel::codex::render_codex_entry(parsed->entry, parsed->body);
  if (!tamsel::codex::parse_codex_entry(rendered)) std::abort();
  return 0;
}
