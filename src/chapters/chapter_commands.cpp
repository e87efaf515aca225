// The chapter file commands (read, save with its snapshot) and the commands that change
// the chapters of the structure tree.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <system_error>

#include "chapters/chapters.h"
#include "core/fs.h"
#include "core/unicode.h"

namespace tamsel::chapters {

namespace fsys = std::filesystem;

namespace {

std::mutex& snapshot_mutex() {
  static std::mutex m;
  return m;
}
SnapshotFunction& snapshot_function() {
  static SnapshotFunction fn;
  return fn;
}

bool entry_exists(const fsys::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

// Writes the chapter through the sibling whose extension is replaced by "md.tmp"
// (chapters/a.md -> chapters/a.md.tmp), synced before the rename. A temporary file left
// by a failed rename stays where it is.
AppResult<void> write_chapter_file(const fsys::path& path, std::string_view content) {
  fsys::path tmp = path;
  tmp.replace_extension("md.tmp");
  return fs::write_atomic(path, content, fs::WriteOptions{.create_parents = false, .temp_path = tmp});
}

AppResult<void> make_dirs(const fsys::path& p) {
  if (p.empty()) return {};
  std::error_code ec;
  fsys::create_directories(p, ec);
  if (ec) return fail(AppError::io_code(ec));
  return {};
}

// The read-modify-write of the structure commands: `change` works on the project read
// under the lock and may refuse; only a project it accepted is written back.
template <class Change>
AppResult<Project> modify_project(const std::string& project_path, Change&& change) {
  std::lock_guard lock(project::PROJECT_LOCK);
  const fsys::path folder(project_path);
  auto project = project::read_project(folder);
  if (!project) return fail(std::move(project.error()));
  if (auto c = change(*project); !c) return fail(std::move(c.error()));
  if (auto w = project::write_project(folder, *project); !w) return fail(std::move(w.error()));
  return std::move(*project);
}

AppResult<json::Value> reply(AppResult<Project> p) {
  if (!p) return fail(std::move(p.error()));
  return project_reply(*p);
}

AppError chapter_not_found(std::string_view file) {
  return AppError::chapter_not_found(std::string(file));
}

}  // namespace

json::Value project_reply(const Project& project) {
  json::Value v = project::project_to_value(project);
  v.add("path", project.path);
  return v;
}

void set_snapshot_function(SnapshotFunction fn) {
  std::lock_guard lock(snapshot_mutex());
  snapshot_function() = std::move(fn);
}

std::optional<fsys::path> find_snapshot_root(const fsys::path& path) {
  fsys::path dir = path;
  for (int looked = 0; looked < 4; ++looked) {
    if (!dir.has_parent_path() || dir.parent_path() == dir) return std::nullopt;
    dir = dir.parent_path();
    if (entry_exists(dir / "project.json")) return dir;
  }
  return std::nullopt;
}

AppResult<json::Value> read_chapter(const std::string& project_path, const std::string& path) {
  const fsys::path root(project_path);
  if (auto c = project::check_project_path(root, path); !c) return fail(std::move(c.error()));
  if (auto f = project::require_project_folder(project_path); !f) return fail(std::move(f.error()));
  auto text = fs::read_text(path);
  if (!text) return fail(std::move(text.error()));
  return json::Value(std::move(*text));
}

AppResult<json::Value> save_chapter(const std::string& project_path, const std::string& path,
                                    const std::string& content) {
  const fsys::path root(project_path);
  const fsys::path target(path);
  if (auto c = project::check_project_path(root, target); !c) return fail(std::move(c.error()));
  if (auto f = project::require_project_folder(project_path); !f) return fail(std::move(f.error()));
  if (auto d = make_dirs(target.parent_path()); !d) return fail(std::move(d.error()));
  if (auto w = write_chapter_file(target, content); !w) return fail(std::move(w.error()));

  if (auto snapshot_root = find_snapshot_root(target)) {
    SnapshotFunction fn;
    {
      std::lock_guard lock(snapshot_mutex());
      fn = snapshot_function();
    }
    if (fn) {
      std::string name = target.filename().string();
      if (name.empty() || !unicode::is_valid_utf8(name)) name = "chapter.md";
      // The chapter is on disk already; a snapshot that could not be recorded must not
      // make the save look failed to the editor, which would keep retrying it.
      if (auto s = fn(*snapshot_root, name, content); !s)
        std::fprintf(stderr, "[tamsel] snapshot of %s failed: %s\n", path.c_str(),
                     s.error().display().c_str());
    }
  }
  return json::Value(path);
}

AppResult<json::Value> create_chapter(const std::string& project_path, const std::string& title,
                                      const std::optional<std::string>& after) {
  std::string file;
  auto p = modify_project(project_path, [&](Project& project) -> AppResult<void> {
    file = new_chapter_file(project.structure, title);
    const fsys::path full = fsys::path(project_path) / file;
    if (auto d = make_dirs(full.parent_path()); !d) return d;
    // A file of that name (left by a structure change, for instance) is adopted as it is.
    if (!entry_exists(full)) {
      if (auto w = fs::write_direct(full, "# " + title + "\n\n"); !w) return w;
    }
    ChapterNode node;
    node.title = title;
    node.file = file;
    if (!after || !insert_node_after(project.structure, StructureNode(node), *after))
      project.structure.emplace_back(std::move(node));
    return {};
  });
  if (!p) return fail(std::move(p.error()));
  json::Value out = json::Value::object();
  out.add("project", project_reply(*p));
  out.add("file", file);
  return out;
}

AppResult<json::Value> delete_chapter(const std::string& project_path, const std::string& file) {
  return reply(modify_project(project_path, [&](Project& project) -> AppResult<void> {
    auto path = project::resolve_project_path(project_path, file);
    if (!path) return fail(std::move(path.error()));
    // Whether any chapter has the file does not depend on the search order. The file is
    // moved only for an existing node, and the node removed only after the move worked.
    if (!find_chapter_depth_first(project.structure, file)) return fail(chapter_not_found(file));
    if (entry_exists(*path)) {
      if (auto t = move_to_trash(*path); !t) return t;
    }
    remove_chapter_node(project.structure, file);
    return {};
  }));
}

AppResult<json::Value> rename_chapter(const std::string& project_path, const std::string& file,
                                      const std::string& new_title) {
  return reply(modify_project(project_path, [&](Project& project) -> AppResult<void> {
    if (!rename_chapter_node(project.structure, file, new_title))
      return fail(chapter_not_found(file));
    return {};
  }));
}

AppResult<json::Value> set_chapter_status(const std::string& project_path,
                                          const std::string& file, ChapterStatus status) {
  return reply(modify_project(project_path, [&](Project& project) -> AppResult<void> {
    if (!set_chapter_node_status(project.structure, file, status))
      return fail(chapter_not_found(file));
    return {};
  }));
}

AppResult<json::Value> reorder_structure(const std::string& project_path,
                                         const json::Value& new_structure) {
  auto nodes = parse_structure(new_structure);
  if (!nodes)
    return fail(AppError::invalid_argument("invalid structure: " + nodes.error().to_string()));
  return reply(modify_project(project_path, [&](Project& project) -> AppResult<void> {
    project.structure = std::move(*nodes);
    return {};
  }));
}

}  // namespace tamsel::chapters
