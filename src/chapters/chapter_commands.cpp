// The chapter file commands (read, save with its snapshot) and the commands that change
// the chapters of the structure tree.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "chapters/chapters.h"
#include "chapters/line_ends.h"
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
SnapshotFunction& outside_edit_function() {
  static SnapshotFunction fn;
  return fn;
}

SnapshotFunction installed(SnapshotFunction& slot) {
  std::lock_guard lock(snapshot_mutex());
  return slot;
}

// What the file was when this program last read or wrote it. Another program's change
// shows as a different inode (a safe write), size or modification time.
struct FileIdentity {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  int64_t mtime_ns = 0;
  bool operator==(const FileIdentity&) const = default;
};

std::optional<FileIdentity> identity_of(const fsys::path& p) {
  struct stat st;
  if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileIdentity{st.st_dev, st.st_ino, st.st_size,
                      static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

std::mutex& identity_mutex() {
  static std::mutex m;
  return m;
}
std::map<std::string, FileIdentity>& identities() {
  static std::map<std::string, FileIdentity> m;
  return m;
}

void remember_identity(const fsys::path& p) {
  auto id = identity_of(p);
  std::lock_guard lock(identity_mutex());
  if (id)
    identities()[p.string()] = *id;
  else
    identities().erase(p.string());
}

// Whether the file on disk is no longer the one last read or written here (a file never
// seen is not).
bool changed_outside(const fsys::path& p) {
  auto now = identity_of(p);
  std::lock_guard lock(identity_mutex());
  auto it = identities().find(p.string());
  return it != identities().end() && now && *now != it->second;
}

// The line ends each chapter file had when this program last read it; a save writes them
// back. A chapter not read in this run is saved as the page sent it.
std::map<std::string, LineEnd>& line_ends() {
  static std::map<std::string, LineEnd> m;
  return m;
}
void remember_line_end(const fsys::path& p, LineEnd form) {
  std::lock_guard lock(identity_mutex());
  line_ends()[p.string()] = form;
}
LineEnd line_end_of(const fsys::path& p) {
  std::lock_guard lock(identity_mutex());
  auto it = line_ends().find(p.string());
  return it == line_ends().end() ? LineEnd::Lf : it->second;
}

bool entry_exists(const fsys::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

#ifdef TAMSEL_TEST_BUILD
// A test slows every chapter write down by TAMSEL_TEST_CHAPTER_WRITE_DELAY_MS, as a busy
// disk or a loaded machine would.
void delay_chapter_write() {
  const char* ms = std::getenv("TAMSEL_TEST_CHAPTER_WRITE_DELAY_MS");
  if (ms && *ms) std::this_thread::sleep_for(std::chrono::milliseconds(std::strtol(ms, nullptr, 10)));
}
#else
void delay_chapter_write() {}
#endif

// Writes the chapter through the sibling whose extension is replaced by "md.tmp"
// (chapters/a.md -> chapters/a.md.tmp), synced before the rename. A temporary file left
// by a failed rename stays where it is.
AppResult<void> write_chapter_file(const fsys::path& path, std::string_view content) {
  fsys::path tmp = path;
  tmp.replace_extension("md.tmp");
  delay_chapter_write();
  auto w = fs::write_atomic(path, content, fs::WriteOptions{.create_parents = false, .temp_path = tmp});
  if (w) remember_identity(path);
  return w;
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
  const fsys::path folder(project_path);
  auto lock = project::lock_project(folder);
  if (!lock) return fail(std::move(lock.error()));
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

void set_outside_edit_snapshot_function(SnapshotFunction fn) {
  std::lock_guard lock(snapshot_mutex());
  outside_edit_function() = std::move(fn);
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
  if (auto c = project::check_chapter_file(root, path, path); !c) return fail(std::move(c.error()));
  auto text = fs::read_text(path);
  if (!text) return fail(std::move(text.error()));
  remember_identity(path);
  remember_line_end(path, detect_line_end(*text));
  return json::Value(to_lf(std::move(*text)));
}

AppResult<json::Value> save_chapter(const std::string& project_path, const std::string& path,
                                    const std::string& edited) {
  const fsys::path root(project_path);
  const fsys::path target(path);
  if (auto c = project::check_project_path(root, target); !c) return fail(std::move(c.error()));
  if (auto f = project::require_project_folder(project_path); !f) return fail(std::move(f.error()));
  if (auto c = project::check_chapter_file(root, target, path); !c) return fail(std::move(c.error()));
  if (auto d = make_dirs(target.parent_path()); !d) return fail(std::move(d.error()));
  // The file's own line ends, for the file and its snapshot alike.
  const std::string content = with_line_end(edited, line_end_of(target));

  const auto snapshot_root = find_snapshot_root(target);
  std::string name = target.filename().string();
  if (name.empty() || !unicode::is_valid_utf8(name)) name = "chapter.md";
  // Text another program wrote since this one last read or saved the chapter would be
  // overwritten unseen: it is kept as a snapshot first.
  if (changed_outside(target)) {
    std::fprintf(stderr, "[tamsel] %s changed outside Tamsel; its text is kept as a snapshot\n",
                 path.c_str());
    SnapshotFunction keep = installed(outside_edit_function());
    auto disk = fs::read_text(target, fs::Links::Refuse);
    if (keep && snapshot_root && disk) {
      if (auto s = keep(*snapshot_root, name, *disk); !s)
        std::fprintf(stderr, "[tamsel] snapshot of %s failed: %s\n", path.c_str(),
                     s.error().display().c_str());
    }
  }
  if (auto w = write_chapter_file(target, content); !w) return fail(std::move(w.error()));

  if (snapshot_root) {
    SnapshotFunction fn = installed(snapshot_function());
    if (fn) {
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
    // The chapters folder may not lead outside the project.
    auto full = project::resolve_project_path(project_path, file);
    if (!full) return fail(std::move(full.error()));
    if (auto d = make_dirs(full->parent_path()); !d) return d;
    // A file of that name (left by a structure change, for instance) is adopted as it is;
    // nothing at that name is ever followed.
    if (auto w = fs::write_new(*full, "# " + title + "\n\n"); !w) return fail(std::move(w.error()));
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
    if (auto c = project::check_chapter_file(project_path, *path, file); !c) return c;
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
