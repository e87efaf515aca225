#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "support/file_size_limit.h"
#include "fixture.h"

namespace tamsel {
namespace {

using namespace local_ai;
using test::read_file;
using test::write_file;
namespace fsys = std::filesystem;

constexpr uint64_t G = kGiB;

struct ResolveCase {
  std::string name;
  std::string id;
  uint64_t memory;
  uint64_t free_disk;
  std::vector<std::string> cached;  // ids whose weights are in the cache
  std::optional<std::string> expected;
};

TEST(Catalogue, ResolvesByMemoryAndFreeDisk) {
  const std::vector<ResolveCase> cases{
      {"auto, 16 GiB and 6 GiB free", "gemma4-auto-local", 16 * G, 6 * G, {}, "gemma4-e4b-it-local"},
      {"auto, 15.9 GiB", "gemma4-auto-local", 16 * G - G / 10, 6 * G, {}, "gemma4-e2b-it-local"},
      {"auto, 12 GiB (E4B row alone would fit)", "gemma4-auto-local", 12 * G, 100 * G, {}, "gemma4-e2b-it-local"},
      {"auto, 32 GiB and 5 GiB free", "gemma4-auto-local", 32 * G, 5 * G, {}, "gemma4-e2b-it-local"},
      {"auto, 32 GiB and 3.9 GiB free", "gemma4-auto-local", 32 * G, 4 * G - G / 10, {}, std::nullopt},
      {"auto, 7.9 GiB", "gemma4-auto-local", 8 * G - G / 10, 100 * G, {}, std::nullopt},
      {"auto never takes 12B or 26B", "gemma4-auto-local", 64 * G, 100 * G, {}, "gemma4-e4b-it-local"},
      {"12B at its limits", "gemma4-12b-it-local", 16 * G, 8 * G, {}, "gemma4-12b-it-local"},
      {"12B one byte of memory short", "gemma4-12b-it-local", 16 * G - 1, 8 * G, {}, std::nullopt},
      {"12B one byte of disk short", "gemma4-12b-it-local", 16 * G, 8 * G - 1, {}, std::nullopt},
      {"26B", "gemma4-26b-a4b-it-local", 24 * G, 16 * G, {}, "gemma4-26b-a4b-it-local"},
      {"letter case differs", "Gemma4-e2b-it-local", 64 * G, 100 * G, {}, std::nullopt},
      {"empty id", "", 64 * G, 100 * G, {}, std::nullopt},
      {"unknown id", "gemma4-huge", 64 * G, 100 * G, {}, std::nullopt},
      // Weights already cached need no free disk; memory still counts.
      {"cached row skips the disk minimum", "gemma4-12b-it-local", 16 * G, 0, {"gemma4-12b-it-local"}, "gemma4-12b-it-local"},
      {"cached row keeps the memory minimum", "gemma4-12b-it-local", 16 * G - 1, 0, {"gemma4-12b-it-local"}, std::nullopt},
      {"another row cached does not help", "gemma4-12b-it-local", 16 * G, 0, {"gemma4-e2b-it-local"}, std::nullopt},
      {"auto with E4B cached and a full disk", "gemma4-auto-local", 16 * G, 0, {"gemma4-e4b-it-local"}, "gemma4-e4b-it-local"},
      {"auto with E2B cached and a full disk", "gemma4-auto-local", 16 * G, 0, {"gemma4-e2b-it-local"}, "gemma4-e2b-it-local"},
      {"auto with E4B cached below 16 GiB", "gemma4-auto-local", 12 * G, 0, {"gemma4-e4b-it-local"}, std::nullopt},
  };
  for (const auto& c : cases) {
    CachedTest cached = [&](const LocalModelSpec& s) {
      return std::find(c.cached.begin(), c.cached.end(), s.id) != c.cached.end();
    };
    const LocalModelSpec* got = resolve_local_model(c.id, c.memory, c.free_disk, cached);
    std::optional<std::string> id = got ? std::optional<std::string>(got->id) : std::nullopt;
    EXPECT_EQ(id, c.expected) << c.name;
  }
}

TEST(Catalogue, RowsAndLookUp) {
  auto rows = local_model_catalogue();
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].repo, "google/gemma-4-E2B-it-qat-q4_0-gguf");
  EXPECT_EQ(rows[0].download_bytes, 3349514112ull);
  EXPECT_EQ(rows[3].download_bytes, 14439361440ull);
  EXPECT_EQ(local_model_spec("gemma4-e4b-it-local")->min_free_disk_bytes, 6 * G);
  EXPECT_EQ(local_model_spec("gemma4-auto-local"), nullptr);
  EXPECT_EQ(default_local_model(), "gemma4-auto-local");
}

class ConfigTest : public ::testing::Test {
 protected:
  testing::TempDir dir;
  test::RecordingHost rec{dir.path()};
  fsys::path file = dir.path() / "config" / "local-ai.json";
  fsys::path bak = dir.path() / "config" / "local-ai.bak";
};

struct ConfigCase {
  std::string name;
  std::optional<std::string> text;  // none: no file
  LocalAiConfig expected;
  bool moved;
};

TEST_F(ConfigTest, ReadsTolerantlyAndSetsDamageAside) {
  const LocalAiConfig defaults;
  const std::vector<ConfigCase> cases{
      {"missing", std::nullopt, defaults, false},
      {"empty object", "{}", defaults, false},
      {"blank", "  \n\t\n", defaults, false},
      {"empty", "", defaults, false},
      {"both keys", R"({"enabled":true,"selected_model":"gemma4-12b-it-local"})", {true, "gemma4-12b-it-local"}, false},
      {"extra key of any value", R"({"enabled":true,"x":[1,{"y":null}]})", {true, "gemma4-auto-local"}, false},
      {"empty model kept", R"({"selected_model":""})", {false, ""}, false},
      {"white space after", "{\"enabled\":true}\n\n", {true, "gemma4-auto-local"}, false},
      {"enabled as a string", R"({"enabled":"yes"})", defaults, true},
      {"model as null", R"({"selected_model":null})", defaults, true},
      {"text after the object", R"({"enabled":true} x)", defaults, true},
      {"second object after", R"({"enabled":true}{})", defaults, true},
      {"repeated key", R"({"enabled":true,"enabled":false})", defaults, true},
      {"not an object", R"([true,"gemma4-e2b-it-local"])", defaults, true},
      {"not JSON", "enabled=true", defaults, true},
      {"not UTF-8", "{\"selected_model\":\"\xff\"}", defaults, true},
  };
  for (const auto& c : cases) {
    fsys::remove(file);
    fsys::remove(bak);
    fsys::create_directories(file.parent_path());
    if (c.text) write_file(file, *c.text);
    auto got = load_local_ai_config(rec.host);
    ASSERT_TRUE(got) << c.name << ": " << got.error().display();
    EXPECT_EQ(*got, c.expected) << c.name;
    EXPECT_EQ(fsys::exists(file), c.text && !c.moved) << c.name;
    EXPECT_EQ(fsys::exists(bak), c.moved) << c.name;
    if (c.moved) {
      EXPECT_EQ(read_file(bak), *c.text) << c.name;
      // The next read finds no file and uses the defaults.
      EXPECT_EQ(*load_local_ai_config(rec.host), defaults) << c.name;
    }
  }
}

TEST_F(ConfigTest, AFileThatCannotBeReadIsAnError) {
  // Even as root, a folder in the file's place cannot be read as a file.
  fsys::create_directories(file);
  auto got = load_local_ai_config(rec.host);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().display(), "io: Is a directory (os error 21)");
  EXPECT_TRUE(fsys::is_directory(file));
}

TEST_F(ConfigTest, FoldersThatCannotBeResolvedOrMade) {
  test::RecordingHost broken{dir.path()};
  broken.host.config_dir = []() -> AppResult<fsys::path> {
    return fail(AppError::other("could not resolve app config dir: neither XDG_CONFIG_HOME nor HOME is an absolute path"));
  };
  broken.host.local_data_dir = [this]() -> AppResult<fsys::path> { return dir.path() / "file" / "data"; };
  write_file(dir.path() / "file", "x");
  EXPECT_EQ(load_local_ai_config(broken.host).error().display(),
            "other: could not resolve app config dir: neither XDG_CONFIG_HOME nor HOME is an absolute path");
  EXPECT_EQ(local_ai_cache_dir(broken.host).error().kind(), AppError::Kind::Io);
}

TEST_F(ConfigTest, WritesFourLinesThroughATemporaryFile) {
  ASSERT_TRUE(write_local_ai_settings(rec.host, {true, "gemma4-auto-local"}));
  EXPECT_EQ(read_file(file), "{\n  \"enabled\": true,\n  \"selected_model\": \"gemma4-auto-local\"\n}");
  EXPECT_FALSE(fsys::exists(dir.path() / "config" / "local-ai.json.tmp"));
  EXPECT_EQ(*load_local_ai_config(rec.host), (LocalAiConfig{true, "gemma4-auto-local"}));
  // A write that cannot finish: the call fails and the file stays.
  std::optional<tamsel::testing::FileSizeLimit> limit(std::in_place, 8);
  auto w = write_local_ai_settings(rec.host, {false, "x"});
  limit.reset();
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().kind(), AppError::Kind::Io);
  EXPECT_TRUE(load_local_ai_config(rec.host)->enabled);
}

TEST_F(ConfigTest, CacheFolderIsCreatedOnEveryCall) {
  auto cache = local_ai_cache_dir(rec.host);
  ASSERT_TRUE(cache);
  EXPECT_EQ(*cache, dir.path() / "data" / "local-ai" / "llama-cache");
  fsys::remove_all(*cache);
  ASSERT_TRUE(local_ai_cache_dir(rec.host));
  EXPECT_TRUE(fsys::is_directory(*cache));
}

TEST(FreeDisk, OneReadingPerPathForFiveSeconds) {
  test::FakeMachine machine;
  FreeDiskCache cache;
  auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  machine.free_disk = 7;
  EXPECT_EQ(cache.read("/a/b", machine, t0), 7u);
  machine.free_disk = 9;
  EXPECT_EQ(cache.read("/a/b", machine, t0 + std::chrono::milliseconds(4999)), 7u);
  // Paths compare component by component.
  EXPECT_EQ(cache.read("/a//b", machine, t0 + std::chrono::seconds(1)), 7u);
  EXPECT_EQ(machine.disk_reads.load(), 1);
  EXPECT_EQ(cache.read("/a/c", machine, t0 + std::chrono::seconds(1)), 9u);
  EXPECT_EQ(machine.disk_reads.load(), 2);
}

TEST(FreeDisk, ExpiresAfterFiveWholeSecondsAndFollowsThePath) {
  test::FakeMachine machine;
  FreeDiskCache cache;
  auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  machine.free_disk = 1;
  cache.read("/x", machine, t0);
  machine.free_disk = 2;
  EXPECT_EQ(cache.read("/x", machine, t0 + std::chrono::seconds(5)), 2u);
  EXPECT_EQ(cache.read("/y", machine, t0 + std::chrono::seconds(5)), 2u);
  machine.free_disk = 3;
  EXPECT_EQ(cache.read("/x", machine, t0 + std::chrono::seconds(6)), 3u);  // /y replaced the entry
  EXPECT_EQ(machine.disk_reads.load(), 4);
  // The real machine: the volume of an existing folder has some room; no volume, 0.
  EXPECT_GT(free_disk_bytes("/tmp"), 0u);
  EXPECT_EQ(free_disk_bytes("/nonexistent/folder"), 0u);
}

TEST(ModelFileKey, DropsDashesAndLowerCases) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"Q4_K_M", "q4km"},
      {"Gemma-4-E2B", "gemma4e2b"},
      {"google/gemma-4-E2B-it-qat-q4_0-gguf", "google/gemma4e2bitqatq40gguf"},
      {"\xC3\x84-\xC3\x96", "\xC3\xA4\xC3\xB6"},  // Ä-Ö
      {"\xC4\xB0", "i\xCC\x87"},                  // İ lower-cases to two characters
      {"\xCE\xA3\xCE\xA3", "\xCF\x83\xCF\x83"},   // each Σ alone: σ, never the final form
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(model_file_key(in), out) << in;
}

class CacheScanTest : public ::testing::Test {
 protected:
  testing::TempDir dir;
  fsys::path cache = dir.path();
  const LocalModelSpec& e2b = *local_model_spec("gemma4-e2b-it-local");
  fsys::path repo = cache / "models--google--gemma-4-E2B-it-qat-q4_0-gguf";
};

TEST_F(CacheScanTest, PartialDownloadCountsItsBytes) {
  write_file(repo / "blobs" / "abc.downloadInProgress", std::string(1000000, 'x'));
  EXPECT_EQ(find_cached_model_file(cache, e2b.repo), std::nullopt);
  auto scan = scan_model_cache(cache, e2b);
  EXPECT_FALSE(scan.cached);
  EXPECT_EQ(scan.downloaded_bytes, 1000000u);
  EXPECT_EQ(scan.total_bytes, 3349514112u);
}

TEST_F(CacheScanTest, EmptyCacheHasNoCount) {
  auto scan = scan_model_cache(cache, e2b);
  EXPECT_FALSE(scan.cached);
  EXPECT_EQ(scan.downloaded_bytes, std::nullopt);
  EXPECT_EQ(scan.total_bytes, 3349514112u);
}

TEST_F(CacheScanTest, ProjectorsAreNoWeights) {
  write_file(repo / "snapshots" / "main" / "mmproj-model-f16.gguf", "p");
  write_file(repo / "snapshots" / "main" / "Vision-PROJECTOR.gguf", "p");
  EXPECT_EQ(find_cached_model_file(cache, e2b.repo), std::nullopt);
  EXPECT_FALSE(scan_model_cache(cache, e2b).cached);
  // An ordinary name with the extension in capitals makes the model cached, whatever its size.
  write_file(repo / "snapshots" / "main" / "deep" / "model.GGUF", "w");
  EXPECT_EQ(find_cached_model_file(cache, e2b.repo), repo / "snapshots" / "main" / "deep" / "model.GGUF");
  auto scan = scan_model_cache(cache, e2b);
  EXPECT_TRUE(scan.cached);
  EXPECT_EQ(scan.downloaded_bytes, 3349514112u);
}

TEST_F(CacheScanTest, FirstWeightsFileInNameOrderDepthFirst) {
  write_file(repo / "b" / "z.gguf", "1");
  write_file(repo / "a" / "y.gguf", "1");
  write_file(repo / "a.gguf", "1");
  write_file(repo / "mmproj.gguf", "1");
  // "a" sorts before "a.gguf", and a folder is walked before the next entry.
  EXPECT_EQ(find_cached_model_file(cache, e2b.repo), repo / "a" / "y.gguf");
}

TEST_F(CacheScanTest, WithoutItsFolderTheWholeCacheIsSearchedByKey) {
  write_file(cache / "other" / "google" / "Gemma_4_e2b-IT-qat-Q4-0-GGUF" / "w.gguf", "1");
  write_file(cache / "other" / "unrelated.gguf", "1");
  EXPECT_EQ(find_cached_model_file(cache, e2b.repo),
            cache / "other" / "google" / "Gemma_4_e2b-IT-qat-Q4-0-GGUF" / "w.gguf");
  EXPECT_EQ(find_cached_model_file(cache, local_model_spec("gemma4-e4b-it-local")->repo), std::nullopt);
}

TEST_F(CacheScanTest, WithoutItsFolderTopEntriesWhosePathHoldsTheKeyAreSized) {
  // The key keeps the repository's "/", so only a full path holding "google/gemma..." matches.
  const fsys::path google = cache / "google";
  write_file(google / "Gemma-4-E2B-it-qat-q4_0-gguf.part", std::string(10, 'x'));
  write_file(google / "gemma-4-E2B-it-qat-q4_0-gguf-extra" / "a", std::string(3, 'x'));
  write_file(google / "gemma-4-E4B-it-qat-q4_0-gguf.part", std::string(5, 'x'));
  EXPECT_EQ(scan_model_cache(google, e2b).downloaded_bytes, 13u);
  // One level above, no top entry's path holds the key.
  write_file(cache / "google--gemma-4-E2B-it-qat-q4_0-gguf.part", "xx");
  EXPECT_EQ(scan_model_cache(cache, e2b).downloaded_bytes, std::nullopt);
}

TEST_F(CacheScanTest, CountNeverExceedsTheCatalogueSize) {
  const LocalModelSpec tiny{"t", "o/t", 0, 0, 100};
  write_file(cache / "models--o--t" / "blob", std::string(150, 'x'));
  EXPECT_EQ(scan_model_cache(cache, tiny).downloaded_bytes, 100u);
}

TEST_F(CacheScanTest, LinksToFoldersAreNotFollowed) {
  write_file(repo / "blobs" / "part", std::string(10, 'x'));
  fsys::create_directory_symlink(repo, repo / "blobs" / "loop");
  fsys::create_directory_symlink(cache, repo / "up");
  write_file(cache / "elsewhere" / "w.gguf", "1");
  EXPECT_EQ(find_cached_model_file(cache, e2b.repo), std::nullopt);
  EXPECT_EQ(scan_model_cache(cache, e2b).downloaded_bytes, 10u);
  // A link to a file counts as the file.
  fsys::create_symlink(cache / "elsewhere" / "w.gguf", repo / "linked.gguf");
  EXPECT_EQ(find_cached_model_file(cache, e2b.repo), repo / "linked.gguf");
}

}  // namespace
}  // namespace tamsel
