// The model catalogue, the settings file and the model cache.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <system_error>

#include "core/folder.h"
#include "core/fs.h"
#include "core/unicode.h"
#include "core/unique_fd.h"
#include "local_ai/local_ai.h"
#include "sys/xdg.h"

namespace tamsel::local_ai {

namespace fsys = std::filesystem;

namespace {

constexpr std::array<LocalModelSpec, 4> kCatalogue{{
    {"gemma4-e2b-it-local", "google/gemma-4-E2B-it-qat-q4_0-gguf", 8 * kGiB, 4 * kGiB, 3349514112ull},
    {"gemma4-e4b-it-local", "google/gemma-4-E4B-it-qat-q4_0-gguf", 12 * kGiB, 6 * kGiB, 5154939136ull},
    {"gemma4-12b-it-local", "google/gemma-4-12B-it-qat-q4_0-gguf", 16 * kGiB, 8 * kGiB, 6975877728ull},
    {"gemma4-26b-a4b-it-local", "google/gemma-4-26B-A4B-it-qat-q4_0-gguf", 24 * kGiB, 16 * kGiB,
     14439361440ull},
}};

constexpr std::string_view kAuto = "gemma4-auto-local";

bool fits(const LocalModelSpec& row, uint64_t memory, uint64_t free_disk, const CachedTest& cached) {
  if (memory < row.min_ram_bytes) return false;
  if (free_disk >= row.min_free_disk_bytes) return true;
  return cached && cached(row);
}

constexpr mode_t kSettingsMode = 0600;

bool has_metadata(const fsys::path& p) {
  std::error_code ec;
  auto st = fsys::status(p, ec);
  return !ec && fsys::exists(st);
}

}  // namespace

std::span<const LocalModelSpec> local_model_catalogue() { return kCatalogue; }

const LocalModelSpec* local_model_spec(std::string_view id) {
  for (const auto& row : kCatalogue)
    if (row.id == id) return &row;
  return nullptr;
}

std::string_view default_local_model() { return kAuto; }

const LocalModelSpec* resolve_local_model(std::string_view id, uint64_t memory, uint64_t free_disk,
                                          const CachedTest& cached) {
  if (id == kAuto) {
    // The automatic choice only ever takes the two small models; the E4B model also wants
    // 16 GiB of memory, above its own row's minimum.
    const LocalModelSpec* e4b = local_model_spec("gemma4-e4b-it-local");
    if (memory >= 16 * kGiB && fits(*e4b, memory, free_disk, cached)) return e4b;
    const LocalModelSpec* e2b = local_model_spec("gemma4-e2b-it-local");
    if (fits(*e2b, memory, free_disk, cached)) return e2b;
    return nullptr;
  }
  const LocalModelSpec* row = local_model_spec(id);
  if (row == nullptr || !fits(*row, memory, free_disk, cached)) return nullptr;
  return row;
}

LocalAiHost make_host(std::function<void(std::string_view, const json::Value&)> emit) {
  LocalAiHost host;
  host.emit = std::move(emit);
  host.config_dir = [] { return sys::app_config_dir(); };
  host.local_data_dir = [] { return sys::app_local_data_dir(); };
  return host;
}

// --- Settings file -----------------------------------------------------------------------

AppResult<fsys::path> local_ai_config_path(const LocalAiHost& host) {
  auto dir = host.config_dir();
  if (!dir) return fail(dir.error());
  std::error_code ec;
  fsys::create_directories(*dir, ec);
  if (ec) return fail(AppError::io_code(ec));
  return *dir / "local-ai.json";
}

AppResult<LocalAiConfig> load_local_ai_config(const LocalAiHost& host) {
  auto path = local_ai_config_path(host);
  if (!path) return fail(path.error());
  if (!has_metadata(*path)) return LocalAiConfig{};
  auto bytes = fs::read_file(*path, fs::Links::Follow, fs::caps::kSettings);
  if (!bytes) return fail(bytes.error());
  std::optional<LocalAiConfig> parsed;
  // Text that is not UTF-8 is damage like any other: it is set aside, not reported.
  if (unicode::is_valid_utf8(*bytes)) {
    if (unicode::trim(*bytes).empty()) return LocalAiConfig{};
    if (auto r = json::from_text<LocalAiConfig>(*bytes)) parsed = std::move(*r);
  }
  if (parsed) return *parsed;
  fsys::path bak = *path;
  bak.replace_extension("bak");
  std::error_code ec;
  fsys::rename(*path, bak, ec);
  return LocalAiConfig{};
}

AppResult<void> write_local_ai_settings(const LocalAiHost& host, const LocalAiConfig& config) {
  auto path = local_ai_config_path(host);
  if (!path) return fail(path.error());
  std::string text = json::write(json::encode(config), json::kPrettyOrdered);
  return fs::write_atomic(*path, text, {.create_parents = true, .mode = kSettingsMode});
}

// --- Model cache -------------------------------------------------------------------------

AppResult<fsys::path> local_ai_cache_dir(const LocalAiHost& host) {
  auto dir = host.local_data_dir();
  if (!dir) return fail(dir.error());
  fsys::path cache = *dir / "local-ai" / "llama-cache";
  std::error_code ec;
  fsys::create_directories(cache, ec);
  if (ec) return fail(AppError::io_code(ec));
  return cache;
}

uint64_t FreeDiskCache::read(const fsys::path& path, sys::SystemInfo& system,
                             std::chrono::steady_clock::time_point now) {
  {
    std::lock_guard l(mutex_);
    if (entry_ && std::get<0>(*entry_) == path &&
        std::chrono::duration_cast<std::chrono::seconds>(now - std::get<1>(*entry_)).count() < 5)
      return std::get<2>(*entry_);
  }
  // Read without the lock: callers that overlap may each read, the last one stays.
  uint64_t bytes = system.free_disk_bytes(path);
  std::lock_guard l(mutex_);
  entry_.emplace(path, now, bytes);
  return bytes;
}

uint64_t free_disk_bytes(const fsys::path& path) {
  static FreeDiskCache* cache = new FreeDiskCache;
  return cache->read(path, sys::system_info(), std::chrono::steady_clock::now());
}

std::string model_file_key(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unicode::CodePoint c : unicode::code_points(text)) {
    if (c.cp == '-' || c.cp == '_') continue;
    if (c.cp < 0x80) {
      char ch = static_cast<char>(c.cp);
      out.push_back(ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch);
    } else {
      // One character at a time, as the key is defined per character.
      out += unicode::to_lower(unicode::to_utf8(c.cp));
    }
  }
  return out;
}

std::string repo_folder_name(std::string_view repo) {
  std::string out = "models--";
  for (char c : repo) {
    if (c == '/')
      out += "--";
    else
      out.push_back(c);
  }
  return out;
}

namespace {

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool has_gguf_extension(std::string_view name) {
  fsys::path p(name);
  std::string ext = p.extension().native();
  return ext.size() == 5 && ascii_lower(ext) == ".gguf";
}

bool is_weights_file(const fsys::path& p) {
  std::string name = p.filename().native();
  if (name.empty() || !unicode::is_valid_utf8(name)) return false;
  std::string lower = ascii_lower(name);
  return lower.find("mmproj") == std::string::npos && lower.find("projector") == std::string::npos;
}

// What one walk of a folder found: the ".gguf" entries in walking order (each folder's
// entries by name bytes, a folder walked where it stands) and the bytes of its files.
struct Walk {
  std::vector<fsys::path> gguf;
  uint64_t bytes = 0;
};

// Walks below `dir` (which may itself be a link to a folder). A link to a folder inside is
// never entered, so a link loop ends; a link to a file counts as the file. A folder that
// cannot be listed and an entry that cannot be examined add nothing.
void walk(const fsys::path& dir, bool sizes, Walk& out) {
  UniqueFd opened(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!opened) return;
  DIR* d = ::fdopendir(opened.get());
  if (d == nullptr) return;
  // The stream owns the descriptor from here; closedir closes it.
  const int fd = opened.release();
  std::vector<std::pair<std::string, unsigned char>> entries;
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    entries.emplace_back(std::string(name), e->d_type);
  }
  std::sort(entries.begin(), entries.end());
  for (auto& [name, type] : entries) {
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
    }
    if (type == DT_DIR) {
      walk(dir / name, sizes, out);
      continue;
    }
    if (has_gguf_extension(name)) out.gguf.push_back(dir / name);
    if (sizes && (type == DT_REG || type == DT_LNK)) {
      struct stat st;
      if (::fstatat(fd, name.c_str(), &st, 0) == 0 && S_ISREG(st.st_mode)) out.bytes += static_cast<uint64_t>(st.st_size);
    }
  }
  ::closedir(d);
}

// The size of one path: a file's length, a folder's walked total; 0 otherwise.
uint64_t path_size(const fsys::path& p) {
  struct stat st;
  if (::lstat(p.c_str(), &st) != 0) return 0;
  if (S_ISDIR(st.st_mode)) {
    Walk w;
    walk(p, true, w);
    return w.bytes;
  }
  if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return static_cast<uint64_t>(st.st_size);
}

// The cache's top entries in name order.
std::vector<fsys::path> top_entries(const fsys::path& cache) {
  std::vector<fsys::path> out;
  std::error_code ec;
  fsys::directory_iterator it(cache, ec);
  if (ec) return out;
  for (fsys::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    out.push_back(it->path());
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.native() < b.native(); });
  return out;
}

std::optional<fsys::path> first_weights(const std::vector<fsys::path>& candidates) {
  for (const auto& p : candidates)
    if (is_weights_file(p)) return p;
  return std::nullopt;
}

// The ".gguf" files that may belong to the repository, and, when asked, the bytes of its
// folder.
Walk repository_walk(const fsys::path& cache, std::string_view repo, bool sizes) {
  const fsys::path folder = cache / repo_folder_name(repo);
  Walk w;
  if (has_metadata(folder)) {
    walk(folder, sizes, w);
    return w;
  }
  // No folder of its own: anything below the cache whose path holds the repository's key.
  const std::string key = model_file_key(repo);
  Walk all;
  walk(cache, false, all);
  for (auto& p : all.gguf)
    if (model_file_key(fs::path_text(p)).find(key) != std::string::npos) w.gguf.push_back(std::move(p));
  return w;
}

}  // namespace

std::optional<fsys::path> find_cached_model_file(const fsys::path& cache, std::string_view repo) {
  return first_weights(repository_walk(cache, repo, false).gguf);
}

ModelCacheScan scan_model_cache(const fsys::path& cache, const LocalModelSpec& row) {
  ModelCacheScan scan;
  scan.total_bytes = row.download_bytes;
  // One walk gives both the weights file and, for a partial download, the folder's bytes.
  Walk w = repository_walk(cache, row.repo, true);
  if (first_weights(w.gguf)) {
    scan.cached = true;
    scan.downloaded_bytes = row.download_bytes;
    return scan;
  }
  uint64_t found = w.bytes;
  if (!has_metadata(cache / repo_folder_name(row.repo))) {
    const std::string key = model_file_key(row.repo);
    for (const auto& e : top_entries(cache))
      if (model_file_key(fs::path_text(e)).find(key) != std::string::npos) found += path_size(e);
  }
  if (found > 0) scan.downloaded_bytes = std::min(found, row.download_bytes);
  return scan;
}

}  // namespace tamsel::local_ai
