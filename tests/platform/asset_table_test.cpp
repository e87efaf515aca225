/*
 * Checks the embedded assets against the tab-separated manifest in the build folder, and the
 * generated application configuration against fixed values. Each manifest row is looked up in the
 * table, compared with its source file on disk and counted. Lookup must match the whole path
 * exactly.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/app_config.h"
#include "platform/asset_table.h"

namespace tamsel {
namespace {

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The manifest lists every embedded file with its content type and the file it came from.
TEST(AssetTable, EveryEmbeddedFileComesBackByteForByte) {
  std::ifstream manifest(std::string(TAMSEL_BINARY_DIR) + "/asset-manifest.txt");
  ASSERT_TRUE(manifest) << "no asset manifest";
  std::string line;
  std::size_t rows = 0;
  while (std::getline(manifest, line)) {
    std::istringstream fields(line);
    std::string path, type, source;
    std::getline(fields, path, '\t');
    std::getline(fields, type, '\t');
    std::getline(fields, source, '\t');
    auto asset = platform::AssetTable::get(path);
    ASSERT_TRUE(asset) << path;
    EXPECT_EQ(asset->content_type, type) << path;
    EXPECT_TRUE(asset->bytes == read_all(source)) << path;
    ++rows;
  }
  // The loop cannot notice an embedded file that has no manifest row; the equal counts do.
  EXPECT_EQ(rows, platform::AssetTable::size());
  ASSERT_TRUE(platform::AssetTable::get("/index.html"));
  EXPECT_EQ(platform::AssetTable::get("/index.html")->content_type, "text/html");
}

TEST(AssetTable, LooksUpExactPathsOnly) {
  // A missing leading slash, an added trailing one, other letter case and an unresolved ".." must
  // each miss.
  for (auto path : {"", "/", "index.html", "/index.html/", "/INDEX.html", "/index.htm",
                    "/assets/../index.html", "/no-such-file.js"})
    EXPECT_FALSE(platform::AssetTable::get(path)) << path;
}

TEST(AppConfig, FixedWindowPolicyAndIcon) {
  platform::AppConfig c = platform::generated_app_context();
  EXPECT_EQ(c.window.label, "main");
  EXPECT_EQ(c.window.title, "Tamsel");
  EXPECT_EQ(c.window.width, 1280);
  EXPECT_EQ(c.window.min_height, 600);
  EXPECT_EQ(c.version, "1.0.0");
  EXPECT_EQ(c.content_security_policy.find("asset:"), std::string::npos);
  EXPECT_NE(c.content_security_policy.find("connect-src 'self'"), std::string::npos);
  EXPECT_EQ(c.icon.size(), 4096u);
  // The icon is 32 by 32 pixels of four bytes, 4096 in all. Row 16, column 2 starts at byte 2056,
  // so this reads byte 2059, the pixel's alpha.
  EXPECT_EQ(c.icon[(16 * 32 + 2) * 4 + 3], 0xff);  // opaque inside the square
}

}  // namespace
}  // namespace tamsel
