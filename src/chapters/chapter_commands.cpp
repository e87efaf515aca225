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
#include <set>
#include <system_error>
#include <thread>

#include "book/book.h"
#include "chapters/chapters.h"
#include "core/folder.h"
#include "chapters/line_ends.h"
#include "core/fs.h"
#include "core/unicode.h"
#include "project/structure_walk.h"

namespace tamsel::chapters {

namespace fsys = std::filesystem;

namespace {

// The keys are the chapters' full paths.
std::string known_key(const fs::Folder& book, const std::string& name) { return book.full(name).string(); }

}  // namespace

struct ChapterMemory::State {
  std::mutex mutex;
  std::map<std::string, std::size_t> known_texts;
  std::map<std::string, LineEnd> line_ends;
  SnapshotFunction snapshot;
  SnapshotFunction outside_edit;
  OutsideChangeNotice outside_change;
  HistoryHoldsFunction history_holds;

  void remember_text(const fs::Folder& book, const std::string& name, std::string_view text) {
    std::lock_guard lock(mutex);
    known_texts[known_key(book, name)] = std::hash<std::string_view>{}(text);
  }
  // The hash of the text last read or written here, nothing when none was.
  std::optional<std::size_t> known_hash(const fs::Folder& book, const std::string& name) {
    std::lock_guard lock(mutex);
    auto it = known_texts.find(known_key(book, name));
    if (it == known_texts.end()) return std::nullopt;
    return it->second;
  }
  void remember_line_end(const fs::Folder& book, const std::string& name, LineEnd form) {
    std::lock_guard lock(mutex);
    line_ends[known_key(book, name)] = form;
  }
  LineEnd line_end_of(const fs::Folder& book, const std::string& name) {
    std::lock_guard lock(mutex);
    auto it = line_ends.find(known_key(book, name));
    return it == line_ends.end() ? LineEnd::Lf : it->second;
  }
  template <class F>
  F hook(F State::*slot) {
    std::lock_guard lock(mutex);
    return this->*slot;
  }
};

ChapterMemory::ChapterMemory() : state_(std::make_unique<State>()) {}
ChapterMemory::~ChapterMemory() = default;

void ChapterMemory::clear() {
  std::lock_guard lock(state_->mutex);
  state_->known_texts.clear();
  state_->line_ends.clear();
}

void ChapterMemory::set_snapshot_function(SnapshotFunction fn) {
  std::lock_guard lock(state_->mutex);
  state_->snapshot = std::move(fn);
}

void ChapterMemory::set_outside_edit_snapshot_function(SnapshotFunction fn) {
  std::lock_guard lock(state_->mutex);
  state_->outside_edit = std::move(fn);
}

void ChapterMemory::set_outside_change_notice(OutsideChangeNotice fn) {
  std::lock_guard lock(state_->mutex);
  state_->outside_change = std::move(fn);
}

void ChapterMemory::set_history_holds_function(HistoryHoldsFunction fn) {
  std::lock_guard lock(state_->mutex);
  state_->history_holds = std::move(fn);
}

std::string chapter_text_hash(std::string_view text) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (unsigned char c : text) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  char out[17];
  std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(h));
  return out;
}

namespace {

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

// The folder a save's snapshot belongs to: the nearest of the first four folders above
// the chapter, inside the book and looked at beneath it, that holds project.json, as a
// handle opened beneath the book (never by its path).
std::optional<fs::Folder> snapshot_root_of(const fs::Folder& book, const std::string& name) {
  fsys::path dir = fsys::path(name).parent_path();
  for (int looked = 0; looked < 4; ++looked) {
    const std::string marker = dir.empty() ? "project.json" : (dir / "project.json").string();
    if (book.exists(marker)) {
      auto root = dir.empty() ? book.duplicate() : book.folder(dir.string());
      if (!root) return std::nullopt;
      return std::move(*root);
    }
    if (dir.empty()) return std::nullopt;
    dir = dir.parent_path();
  }
  return std::nullopt;
}

// Writes the chapter through a temporary file in its own folder whose extension is
// replaced by "md.tmp" (chapters/a.md -> chapters/a.{unique}.md.tmp), synced, then swapped
// with the chapter's file (AtomicFile::commit_exchange): the file swapped out is handed
// back, still at the temporary name, for the caller to look at before it goes.
AppResult<std::optional<fs::AtomicFile>> write_chapter_file(ChapterMemory::State& memory, const fs::Folder& book,
                                                             const std::string& name, std::string_view content,
                                                             std::optional<std::string>& swapped) {
  fsys::path tmp = fsys::path(name).filename();
  tmp.replace_extension("md.tmp");
  auto w = book.atomic_file(name, fs::WriteOptions{.create_parents = true, .temp_path = tmp});
  if (!w) return fail(std::move(w.error()));
  if (auto a = w->append(content); !a) return fail(std::move(a.error()));
  if (auto f = w->sync(); !f) return fail(std::move(f.error()));
  delay_chapter_write();
  auto c = w->commit_exchange(fs::caps::kChapter);
  if (!c) return fail(std::move(c.error()));
  swapped = std::move(*c);
  memory.remember_text(book, name, content);
  return std::optional<fs::AtomicFile>(std::move(*w));
}

// The checks of a chapter's path as the page sends it: an absolute path, no "..".
AppResult<void> check_chapter_path(const std::string& path) {
  if (auto t = fs::check_path_text(path); !t) return fail(std::move(t.error()));
  // The page names a chapter by its absolute path; any ".." is refused outright.
  const fsys::path given(path);
  if (!given.is_absolute()) return fail(AppError::invalid_argument("path escapes project root"));
  for (const auto& c : given)
    if (c == "..") return fail(AppError::invalid_argument("path escapes project root"));
  return {};
}

enum class Use { Read, Save };

// A path that ends in a separator or a lone dot names a folder, as the book folder itself
// does: such a path gets the file system's own answer for it (a folder is not a file that
// reads or saves; a file or a missing entry is not a folder), and nothing is read or written.
std::optional<AppError> folder_path_error(const fs::Folder& book, const std::string& rel,
                                          std::string_view path, Use use) {
  const std::string_view last = path.substr(path.rfind('/') + 1);
  bool book_itself = true;
  for (const auto& c : fsys::path(rel))
    if (!c.empty() && c != ".") book_itself = false;
  if (!book_itself && !last.empty() && last != ".") return std::nullopt;
  int e = EISDIR;
  if (!book_itself) {
    auto name = project::chapter_name(book, path);
    if (!name) return std::nullopt;  // its own error is the answer
    auto st = book.stat(*name);
    if (!st) return std::move(st.error());
    if (!*st)
      e = use == Use::Read ? ENOENT : ENOTDIR;
    else if (!S_ISDIR((*st)->st_mode))
      e = ENOTDIR;
  }
  return AppError::io_errno(e);
}

// The chapter's name below the book.
AppResult<std::string> chapter_in(const fs::Folder& book, const std::string& path, Use use) {
  auto rel = book.relative_name(fsys::path(path));
  if (!rel) return fail(AppError::invalid_argument("path escapes project root"));
  if (auto e = folder_path_error(book, *rel, path, use)) return fail(std::move(*e));
  return project::chapter_name(book, path);
}


// The structure commands' change of project.json (project::modify_project): `change` may
// refuse; a project it accepted is written back.
template <class Change>
AppResult<Project> modify_project(const project::BookAt& project_path, Change&& change) {
  return project::modify_project_at(project_path, [&](Project& project) -> AppResult<bool> {
    if (auto c = change(project); !c) return fail(std::move(c.error()));
    return true;
  });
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

namespace {

AppResult<json::Value> read_chapter_in(ChapterMemory& memory, const fs::Folder& book, const std::string& name) {
  auto text = book.read_text(name, fs::caps::kChapter);
  if (!text) return fail(std::move(text.error()));
  ChapterMemory::State& known = memory.state();
  known.remember_text(book, name, *text);
  known.remember_line_end(book, name, detect_line_end(*text));
  return json::Value(to_lf(std::move(*text)));
}

// What a save's edit was made from: with a base, the text the page names by its hash (as
// the page holds it, LF line ends); without, the text this copy last read or wrote here.
// A file never seen here has no base, and nothing of it counts as another program's.
struct EditBase {
  std::optional<std::string> hash;
  std::optional<std::size_t> known;
  bool exists() const { return hash || known; }
  bool is(std::string_view text) const {
    if (hash) return chapter_text_hash(to_lf(std::string(text))) == *hash;
    return known && std::hash<std::string_view>{}(text) == *known;
  }
};

AppResult<json::Value> save_chapter_in(ChapterMemory& memory, const fs::Folder& book, const std::string& chapter,
                                       const std::string& project_path, const std::string& path,
                                       const std::string& edited, const std::optional<std::string>& base_hash) {
  ChapterMemory::State& known = memory.state();
  // The file's own line ends, for the file and its snapshot alike.
  const std::string content = with_line_end(edited, known.line_end_of(book, chapter));
  const auto snapshot_root = snapshot_root_of(book, chapter);
  std::string name = fsys::path(chapter).filename().string();
  if (name.empty() || !unicode::is_valid_utf8(name)) name = "chapter.md";
  const EditBase base{base_hash, known.known_hash(book, chapter)};
  // A text on disk is another program's when the edit was not made from it; one equal to
  // the text being saved loses nothing.
  auto others = [&](std::string_view text) { return base.exists() && !base.is(text) && text != content; };
  auto keep = [&](std::string_view text) -> AppResult<std::optional<fsys::path>> {
    SnapshotFunction fn = known.hook(&ChapterMemory::State::outside_edit);
    if (!fn || !snapshot_root) return fail(AppError::other("this chapter has no history"));
    return fn(*snapshot_root, name, text);
  };
  std::optional<OutsideChange> told;
  auto tell_page = [&](OutsideChange::Outcome outcome, std::string file = {}) {
    // A text left outside the history is the one to tell of, whatever else the save met.
    if (told && told->outcome == OutsideChange::Outcome::Left) return;
    told = OutsideChange{project_path, path, outcome, std::move(file)};
  };

  // Text another program wrote since the edit's base would be overwritten unseen: it is
  // kept as a snapshot first, and without that copy the save stops, the file as it was.
  auto there = book.stat(chapter);
  const bool was_there = there && *there;
  std::optional<std::string> kept_before;
  if (was_there) {
    if (auto disk = book.read_text(chapter, fs::caps::kChapter); disk && others(*disk)) {
      if (auto s = keep(*disk); !s) {
        std::fprintf(stderr, "[tamsel] %s changed outside Tamsel and its text could not be kept: %s\n",
                     path.c_str(), s.error().display().c_str());
        return fail(AppError::io(fs::path_text(fsys::path(path)) +
                                 " was changed by another program and its text could not be kept in the history (" +
                                 s.error().display() + "); it stays in the file, and this save was not made"));
      }
      std::fprintf(stderr, "[tamsel] %s changed outside Tamsel; its text is kept as a snapshot\n", path.c_str());
      kept_before = std::move(*disk);
      tell_page(OutsideChange::Outcome::Kept);
    }
  }
  std::optional<std::string> swapped;
  auto written = write_chapter_file(known, book, chapter, content, swapped);
  if (!written) return fail(std::move(written.error()));
  fs::AtomicFile& file = **written;
  const std::string left_at =
      fs::path_text(book.full((fsys::path(chapter).parent_path() / file.temp_name()).string()));
  // The text the swap took out of the file: another program's, written after the look
  // above, when the edit was not made from it and it is not what was just kept. It is kept
  // in the history before its temporary name goes; should that fail, it stays there, and
  // the page is told where it is.
  if (swapped && others(*swapped) && *swapped != kept_before) {
    if (auto s = keep(*swapped); !s) {
      std::fprintf(stderr, "[tamsel] %s changed outside Tamsel during the save; its text stays in %s (%s)\n",
                   path.c_str(), left_at.c_str(), s.error().display().c_str());
      file.keep_swapped();
      tell_page(OutsideChange::Outcome::Left, left_at);
    } else {
      file.remove_swapped();
      std::fprintf(stderr, "[tamsel] %s changed outside Tamsel during the save; its text is kept as a snapshot\n",
                   path.c_str());
      tell_page(OutsideChange::Outcome::Kept);
    }
  } else if (file.placed() == fs::AtomicFile::Placed::SwappedUnread) {
    // What was swapped out could not be read: it stays where it is, never removed unread.
    std::fprintf(stderr, "[tamsel] %s: the text the save replaced could not be read; it stays in %s\n",
                 path.c_str(), left_at.c_str());
    if (base.exists()) tell_page(OutsideChange::Outcome::Left, left_at);
  } else {
    file.remove_swapped();
  }
  // A file that was gone (removed by another program since the edit's base was read) is
  // made again with the author's text: the author is told that it came back so.
  if (base.exists() && file.placed() == fs::AtomicFile::Placed::Free && !told) {
    std::fprintf(stderr, "[tamsel] %s was removed outside Tamsel; the save made it again\n", path.c_str());
    tell_page(OutsideChange::Outcome::Deleted);
  }
  if (told) {
    OutsideChangeNotice tell = known.hook(&ChapterMemory::State::outside_change);
    if (tell) tell(*told);
  }

  SnapshotFunction fn = known.hook(&ChapterMemory::State::snapshot);
  if (fn && snapshot_root) {
    // The chapter is on disk already; a snapshot that could not be recorded must not
    // make the save look failed to the editor, which would keep retrying it.
    if (auto s = fn(*snapshot_root, name, content); !s)
      std::fprintf(stderr, "[tamsel] snapshot of %s failed: %s\n", path.c_str(),
                   s.error().display().c_str());
  }
  return json::Value(path);
}

}  // namespace

namespace {
AppResult<json::Value> save_chapter_at(ChapterMemory& memory, const fs::Folder& book, const std::string& project_path,
                                       const std::string& path, const std::string& content,
                                       const std::optional<std::string>& base) {
  if (auto c = check_chapter_path(path); !c) return fail(std::move(c.error()));
  auto name = chapter_in(book, path, Use::Save);
  if (!name) return fail(std::move(name.error()));
  return save_chapter_in(memory, book, *name, project_path, path, content, base);
}
}  // namespace

AppResult<json::Value> read_chapter(ChapterMemory& memory, const fs::Folder& book, const std::string& path) {
  if (auto c = check_chapter_path(path); !c) return fail(std::move(c.error()));
  auto name = chapter_in(book, path, Use::Read);
  if (!name) return fail(std::move(name.error()));
  return read_chapter_in(memory, book, *name);
}

AppResult<json::Value> save_chapter(ChapterMemory& memory, const fs::Folder& book, const std::string& path,
                                    const std::string& content, const std::optional<std::string>& base) {
  return save_chapter_at(memory, book, fs::path_text(book.path()), path, content, base);
}

AppResult<json::Value> read_chapter(book::Book& book, const std::string& path) {
  return read_chapter(book.chapter_memory.get(), book.folder(), path);
}

AppResult<json::Value> save_chapter(book::Book& book, const std::string& path, const std::string& content,
                                    const std::optional<std::string>& base) {
  return save_chapter_at(book.chapter_memory.get(), book.folder(), book.path(), path, content, base);
}

namespace {

// The structure's chapter files by the folder that holds them (as the structure spells it),
// each under the form of the temporary name its saves go through ("<stem>.md.tmp").
using ChapterForms = std::map<std::string, std::map<std::string, std::string>>;
void chapter_forms_in(const NodeList& list, ChapterForms& forms) {
  project::for_each_chapter(list, [&](const ChapterNode& c) {
    const std::string& file = c.file;
    const auto cut = file.rfind('/');
    fsys::path form = fsys::path(cut == std::string::npos ? file : file.substr(cut + 1));
    form.replace_extension("md.tmp");
    forms[cut == std::string::npos ? std::string() : file.substr(0, cut)].emplace(form.string(), file);
  });
}

}  // namespace

void keep_left_chapter_texts(book::Book& book) {
  if (auto project = project::read_project(book.folder())) keep_left_chapter_texts(book, project->structure);
}

void keep_left_chapter_texts(book::Book& book, const std::vector<StructureNode>& structure) {
  const fs::Folder& folder = book.folder();
  ChapterMemory::State& known = book.chapter_memory.get().state();
  const SnapshotFunction keep = known.hook(&ChapterMemory::State::outside_edit);
  const HistoryHoldsFunction holds = known.hook(&ChapterMemory::State::history_holds);
  if (!keep || !holds) return;
  ChapterForms forms;
  chapter_forms_in(structure, forms);
  for (const auto& [dir_name, chapters] : forms) {
    // Opened beneath the book: a folder name that leads out of it opens nothing.
    auto dir = dir_name.empty() ? folder.duplicate() : folder.folder(dir_name);
    if (!dir) continue;
    auto entries = dir->list();
    if (!entries) continue;
    for (const auto& e : *entries) {
      if (e.type != fs::FolderEntry::Type::Regular || !e.name.ends_with(".md.tmp")) continue;
      auto form = fs::temp_name_form(e.name);
      auto chapter = form ? chapters.find(*form) : chapters.end();
      if (chapter == chapters.end()) continue;
      auto checked = project::chapter_name(folder, chapter->second);
      if (!checked) continue;
      // Only a file no writer holds any longer (in whatever process namespace or machine).
      if (fs::temp_file_writer(dir->fd(), e.name) != fs::WriterState::Gone) continue;
      auto text = dir->read_text(e.name, fs::caps::kChapter);
      if (!text) continue;
      const std::string& name = *checked;
      const auto root = snapshot_root_of(folder, name);
      if (!root) continue;
      std::string shown = fsys::path(name).filename().string();
      if (shown.empty() || !unicode::is_valid_utf8(shown)) shown = "chapter.md";
      auto now = folder.read_text(name, fs::caps::kChapter);
      const bool held = (now && *now == *text) || holds(*root, shown, *text);
      if (!held) {
        if (auto s = keep(*root, shown, *text); !s) {
          std::fprintf(stderr, "[tamsel] a text of %s left in %s could not be kept in the history: %s\n",
                       name.c_str(), e.name.c_str(), s.error().display().c_str());
          continue;
        }
        std::fprintf(stderr, "[tamsel] a text of %s left in %s is kept in the history\n", name.c_str(),
                     e.name.c_str());
      }
      if (::unlinkat(dir->fd(), e.name.c_str(), 0) == 0) (void)fs::sync_folder(dir->fd());
    }
  }
}

AppResult<json::Value> create_chapter(const project::BookAt& project_path, const std::string& title,
                                      const std::optional<std::string>& after) {
  std::string file;
  auto p = modify_project(project_path, [&](Project& project) -> AppResult<void> {
    file = new_chapter_file(project.structure, title);
    auto book = project_path.open();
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

AppResult<json::Value> delete_chapter(const project::BookAt& project_path, const std::string& file) {
  auto book = project_path.open();
  if (!book) return fail(std::move(book.error()));
  auto name = project::chapter_name(*book, file);
  if (!name) return fail(std::move(name.error()));
  // The chapter leaves the structure first, and its file goes to the trash after: a kill
  // in between leaves at worst a file in the book that nothing names, never a chapter
  // whose file is gone. Whether any chapter has the file does not depend on the search
  // order.
  std::optional<std::vector<StructureNode>> before;
  auto removed = modify_project(project_path, [&](Project& project) -> AppResult<void> {
    if (!find_chapter_depth_first(project.structure, file)) return fail(chapter_not_found(file));
    before = project.structure;
    remove_chapter_node(project.structure, file);
    return {};
  });
  if (!removed) return fail(std::move(removed.error()));
  if (book->exists(*name)) {
    auto parent = book->parent_of(*name, fs::Create::No);
    AppResult<void> trashed = parent ? move_to_trash(parent->folder, parent->name) : fail(parent.error());
    if (!trashed) {
      // The trash refused the file: the chapter goes back where it was, as it was.
      (void)modify_project(project_path, [&](Project& project) -> AppResult<void> {
        project.structure = std::move(*before);
        return {};
      });
      return fail(std::move(trashed.error()));
    }
  }
  return reply(std::move(removed));
}

namespace {

// The chapter's first line, when it is exactly the heading create_chapter wrote ("# " and
// the old title), made "# " and the new title; nothing else of the text changes, and a
// text that begins otherwise is left as it is.
AppResult<void> retitle_first_line(const project::BookAt& project_path, const std::string& file,
                                   std::string_view old_title, std::string_view new_title) {
  if (old_title == new_title) return {};
  auto book = project_path.open();
  if (!book) return fail(std::move(book.error()));
  // A chapter whose file cannot be read is renamed all the same: it has no heading to keep.
  auto text = book->read_text(file, fs::caps::kChapter);
  if (!text) return {};
  const std::string old_line = "# " + std::string(old_title);
  std::size_t end = text->find('\n');
  std::string_view first = std::string_view(*text).substr(0, end);
  if (first.ends_with('\r')) first.remove_suffix(1);
  if (first != old_line) return {};
  std::string retitled = "# " + std::string(new_title);
  retitled.append(*text, first.size(), std::string::npos);
  fsys::path tmp = fsys::path(file).filename();
  tmp.replace_extension("md.tmp");
  return book->write_atomic(file, retitled, fs::WriteOptions{.create_parents = false, .temp_path = tmp});
}

}  // namespace

AppResult<json::Value> rename_chapter(const project::BookAt& project_path, const std::string& file,
                                      const std::string& new_title) {
  return reply(modify_project(project_path, [&](Project& project) -> AppResult<void> {
    ChapterNode* node = find_chapter_depth_first(project.structure, file);
    if (!node) return fail(chapter_not_found(file));
    if (auto r = retitle_first_line(project_path, file, node->title, new_title); !r) return r;
    if (!rename_chapter_node(project.structure, file, new_title))
      return fail(chapter_not_found(file));
    return {};
  }));
}

AppResult<json::Value> set_chapter_status(const project::BookAt& project_path,
                                          const std::string& file, ChapterStatus status) {
  return reply(modify_project(project_path, [&](Project& project) -> AppResult<void> {
    if (!set_chapter_node_status(project.structure, file, status))
      return fail(chapter_not_found(file));
    return {};
  }));
}

AppResult<json::Value> reorder_structure(const project::BookAt& project_path,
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
