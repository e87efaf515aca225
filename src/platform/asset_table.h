// The page's files, compiled into the program brotli-compressed under their absolute
// paths ("/index.html", "/assets/...") and decompressed on request.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tamsel::platform {

struct AssetEntry {
  const char* path;
  const char* content_type;
  const unsigned char* data;  // brotli stream
  std::size_t size;
  std::size_t raw_size;
};

struct Asset {
  std::string content_type;
  std::string bytes;
};

// The generated table, sorted by path.
extern const AssetEntry kAssetEntries[];
extern const std::size_t kAssetEntryCount;

class AssetTable {
 public:
  // The entry stored under exactly that path, decompressed; none when there is none.
  static std::optional<Asset> get(std::string_view path);
  static std::size_t size();
};

}  // namespace tamsel::platform
