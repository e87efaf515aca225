// The chapter file commands (read, save with its snapshot) and the commands that change
// the chapters of the structure tree.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>

#include "chapters/chapters.h"
#include "core/folder.h"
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

std::optional<FileIdentity> identity_of(const fs::Folder& book, const std::string& name) {
  auto st = book.stat(name);
  if (!st || !*st || !S_ISREG((*st)->st_mode)) return std::nullopt;
  const struct stat& s = **st;
  return FileIdentity{s.st_dev, s.st_ino, s.st_size,
                      static_cast<int64_t>(s.st_mtim.tv_sec) * 1000000000 + s.st_mtim.tv_nsec};
}

std::mutex& identity_mutex() {
  static std::mutex m;
  return m;
}
std::map<std::string, FileIdentity>& identities() {
  static std::map<std::string, FileIdentity> m;
  return m;
}

std::string identity_key(const fs::Folder& book, const std::string& name) {
  return book.full(name).string();
}

void remember_identity(const fs::Folder& book, const std::string& name) {
  auto id = identity_of(book, name);
  std::lock_guard lock(identity_mutex());
  if (id)
    identities()[identity_key(book, name)] = *id;
  else
    identities().erase(identity_key(book, name));
}

// Whether the file on disk is no longer the one last read or written here (a file never
// seen is not).
bool changed_outside(const fs::Folder& book, const std::string& name) {
  auto now = identity_of(book, name);
  std::lock_guard lock(identity_mutex());
  auto it = identities().find(identity_key(book, name));
  return it != identities().end() && now && *now != it->second;
}

// The folder a save's snapshot belongs to: the nearest of the first four folders above
// the chapter, inside the book and looked at beneath it, that holds project.json.
std::optional<fsys::path> snapshot_root_of(const fs::Folder& book, const std::string& name) {
  fsys::path dir = fsys::path(name).parent_path();
  for (int looked = 0; looked < 4; ++looked) {
    const std::string marker = dir.empty() ? "project.json" : (dir / "project.json").string();
    if (book.exists(marker)) return dir.empty() ? book.path() : book.full(dir.string());
    if (dir.empty()) return std::nullopt;
    dir = dir.parent_path();
  }
  return std::nullopt;
}

// Writes the chapter through a temporary file in its own folder whose extension is
// replaced by "md.tmp" (chapters/a.md -> chapters/a.{unique}.md.tmp), synced before the
// rename.
AppResult<void> write_chapter_file(const fs::Folder& book, const std::string& name,
                                   std::string_view content) {
  fsys::path tmp = fsys::path(name).filename();
  tmp.replace_extension("md.tmp");
  auto w = book.write_atomic(name, content, fs::WriteOptions{.create_parents = true, .temp_path = tmp});
  if (w) remember_identity(book, name);
  return w;
}

// The book and the chapter's name in it, for the commands that take a chapter's path.
struct OpenChapter {
  fs::Folder book;
  std::string name;
};
AppResult<OpenChapter> open_chapter(const std::string& project_path, const std::string& path) {
  if (auto t = fs::check_path_text(path); !t) return fail(std::move(t.error()));
  if (auto t = fs::check_no_nul(project_path); !t) return fail(std::move(t.error()));
  auto escapes = [] { return fail(AppError::invalid_argument("path escapes project root")); };
  struct stat st;
  if (::stat(project_path.c_str(), &st) != 0)
    return fail(AppError::invalid_argument("project path does not exist"));
  // The page names a chapter by its absolute path; any ".." is refused outright.
  const fsys::path given(path);
  if (!given.is_absolute()) return escapes();
  for (const auto& c : given)
    if (c == "..") return escapes();
  auto book = project::open_book(project_path);
  if (!book) return fail(std::move(book.error()));
  if (!book->relative_name(given)) return escapes();
  auto name = project::chapter_name(*book, path);
  if (!name) return fail(std::move(name.error()));
  return OpenChapter{std::move(*book), std::move(*name)};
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

AppResult<json::Value> read_chapter(const std::string& project_path, const std::string& path) {
  auto ch = open_chapter(project_path, path);
  if (!ch) return fail(std::move(ch.error()));
  auto text = ch->book.read_text(ch->name, fs::caps::kChapter);
  if (!text) return fail(std::move(text.error()));
  remember_identity(ch->book, ch->name);
  return json::Value(std::move(*text));
}

AppResult<json::Value> save_chapter(const std::string& project_path, const std::string& path,
                                    const std::string& content) {
  auto ch = open_chapter(project_path, path);
  if (!ch) return fail(std::move(ch.error()));
  const fs::Folder& book = ch->book;
  const auto snapshot_root = snapshot_root_of(book, ch->name);
  std::string name = fsys::path(ch->name).filename().string();
  if (name.empty() || !unicode::is_valid_utf8(name)) name = "chapter.md";
  // Text another program wrote since this one last read or saved the chapter would be
  // overwritten unseen: it is kept as a snapshot first.
  if (changed_outside(book, ch->name)) {
    std::fprintf(stderr, "[tamsel] %s changed outside Tamsel; its text is kept as a snapshot\n",
                 path.c_str());
    SnapshotFunction keep = installed(outside_edit_function());
    auto disk = book.read_text(ch->name, fs::caps::kChapter);
    if (keep && snapshot_root && disk) {
      if (auto s = keep(*snapshot_root, name, *disk); !s)
        std::fprintf(stderr, "[tamsel] snapshot of %s failed: %s\n", path.c_str(),
                     s.error().display().c_str());
    }
  }
  if (auto w = write_chapter_file(book, ch->name, content); !w) return fail(std::move(w.error()));

  SnapshotFunction fn = installed(snapshot_function());
  if (fn && snapshot_root) {
    // The chapter is on disk already; a snapshot that could not be recorded must not
    // make the save look failed to the editor, which would keep retrying it.
    if (auto s = fn(*snapshot_root, name, content); !s)
      std::fprintf(stderr, "[tamsel] snapshot of %s failed: %s\n", path.c_str(),
                   s.error().display().c_str());
  }
  return json::Value(path);
}

AppResult<json::Value> create_chapter(const std::string& project_path, const std::string& title,
                                      const std::optional<std::string>& after) {
  std::string file;
  auto p = modify_project(project_path, [&](Project& project) -> AppResult<void> {
    file = new_chapter_file(project.structure, title);
    auto book = fs::Folder::open(project_path);
    if (!book) return fail(std::move(book.error()));
    // The chapters folder is made and opened beneath the book, so it cannot lead outside.
    auto parent = book->parent_of(file, fs::Create::Yes);
    if (!parent && parent.error().kind() == AppError::Kind::InvalidArgument)
      return fail(AppError::invalid_argument("path escapes project root: " + file));
    if (!parent) return fail(std::move(parent.error()));
    // A file of that name (left by a structure change, for instance) is adopted as it is;
    // nothing at that name is ever followed.
    if (auto w = parent->folder.write_new(parent->name, "# " + title + "\n\n"); !w)
      return fail(std::move(w.error()));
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
    auto book = fs::Folder::open(project_path);
    if (!book) return fail(std::move(book.error()));
    auto name = project::chapter_name(*book, file);
    if (!name) return fail(std::move(name.error()));
    // Whether any chapter has the file does not depend on the search order. The file is
    // moved only for an existing node, and the node removed only after the move worked.
    if (!find_chapter_depth_first(project.structure, file)) return fail(chapter_not_found(file));
    if (book->exists(*name)) {
      auto parent = book->parent_of(*name, fs::Create::No);
      if (!parent) return fail(std::move(parent.error()));
      if (auto t = move_to_trash(parent->folder, parent->name); !t) return t;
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
