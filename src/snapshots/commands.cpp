// The three snapshot commands of the interface.
#include <sys/stat.h>

#include <system_error>

#include "codex/codex.h"
#include "core/fs.h"
#include "project/project.h"
#include "snapshots/snapshots.h"

namespace tamsel::snapshots {

namespace stdfs = std::filesystem;

namespace {

AppResult<std::string> read_snapshot_text(const std::string& project_path,
                                          const std::string& file, const std::string& stamp) {
  if (auto c = codex::check_name_component(stamp); !c) return fail(c.error());
  if (auto r = codex::require_project_folder(project_path); !r) return fail(r.error());
  auto folder = project::data_folder(project_path, {"snapshots"}, false);
  if (!folder) return fail(folder.error());
  auto path = *folder / (snapshot_stem(file) + "." + stamp + ".md");
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0)
    return fail(AppError::invalid_argument("snapshot not found: " + fs::path_text(path)));
  // A snapshot is a file this program wrote; a link in its place is not followed.
  if (S_ISLNK(st.st_mode))
    return fail(AppError::invalid_argument("path escapes project root: " + fs::path_text(path)));
  return fs::read_text(path, fs::Links::Refuse);
}

}  // namespace

AppResult<json::Value> list_snapshots_command(const std::string& project_path,
                                              const std::string& file) {
  if (auto r = codex::require_project_folder(project_path); !r) return fail(r.error());
  auto folder = project::data_folder(project_path, {"snapshots"}, false);
  if (!folder) return fail(folder.error());
  auto files = list_snapshot_files(*folder, snapshot_stem(file));
  if (!files) return fail(files.error());
  json::Value::Array out;
  out.reserve(files->size());
  for (auto it = files->rbegin(); it != files->rend(); ++it) {
    struct stat st {};
    const uint64_t size =
        ::stat(it->path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    std::optional<uint64_t> words;
    auto sidecar = it->path;
    sidecar.replace_extension(".json");
    if (auto text = fs::read_text(sidecar, fs::Links::Refuse)) {
      if (auto meta = json::from_text<SnapshotMeta>(*text); meta && meta->bytes == size)
        words = meta->words;
    }
    if (!words) {
      auto text = fs::read_text(it->path, fs::Links::Refuse);
      std::string body = text ? std::move(*text) : std::string();
      words = count_tokens(body);
      (void)write_snapshot_meta(it->path, body);
    }
    out.push_back(json::encode(SnapshotInfo{it->stamp, it->stamp, *words, size}));
  }
  return json::Value(std::move(out));
}

AppResult<json::Value> read_snapshot_command(const std::string& project_path,
                                             const std::string& file, const std::string& stamp) {
  auto text = read_snapshot_text(project_path, file, stamp);
  if (!text) return fail(text.error());
  return json::Value(std::move(*text));
}

AppResult<json::Value> restore_snapshot_command(const std::string& project_path,
                                                const std::string& file,
                                                const std::string& stamp) {
  auto text = read_snapshot_text(project_path, file, stamp);
  if (!text) return fail(text.error());
  auto chapter = project::resolve_project_path(project_path, file);
  if (!chapter) return fail(chapter.error());
  if (auto c = project::check_chapter_file(project_path, *chapter, file); !c) return fail(c.error());
  // The current text is kept first, so that nothing is lost by restoring; a failed
  // backup does not stop the restore.
  if (auto current = fs::read_text(*chapter))
    (void)take_unthrottled_snapshot(project_path, file, *current);
  if (auto w = fs::write_atomic(*chapter, *text); !w) return fail(w.error());
  return json::Value(std::move(*text));
}

}  // namespace tamsel::snapshots
