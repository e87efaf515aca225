/*
 * Finds a page file by binary search in the compiled-in table and unpacks it into a fresh string
 * on each call, keeping no cache.
 */
#include "platform/asset_table.h"

#include <brotli/decode.h>

#include <algorithm>
#include <cstring>

namespace tamsel::platform {

std::size_t AssetTable::size() { return kAssetEntryCount; }

std::optional<Asset> AssetTable::get(std::string_view path) {
  const AssetEntry* begin = kAssetEntries;
  const AssetEntry* end = kAssetEntries + kAssetEntryCount;
  // Needs the table in byte order of its paths; an entry out of order could be missed.
  const AssetEntry* it = std::lower_bound(
      begin, end, path, [](const AssetEntry& e, std::string_view p) { return e.path < p; });
  if (it == end || std::string_view(it->path) != path) return std::nullopt;
  Asset asset{it->content_type, std::string(it->raw_size, '\0')};
  size_t out_size = it->raw_size;
  auto rc = BrotliDecoderDecompress(it->size, it->data, &out_size,
                                    reinterpret_cast<uint8_t*>(asset.bytes.data()));
  // out_size went in as the buffer's capacity and comes back as the bytes written, so a short
  // result counts as missing.
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || out_size != it->raw_size) return std::nullopt;
  return asset;
}

}  // namespace tamsel::platform
