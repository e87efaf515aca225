#include "project/damaged_book.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "core/folder.h"
#include "core/fs.h"
#include "core/time_text.h"
#include "core/unicode.h"
#include "project/project.h"
#include "project/structure_walk.h"

namespace tamsel::project {

namespace fsys = std::filesystem;

namespace {

const std::string kKeptCopyName = ".tamsel/" + std::string(kKeptProjectCopy);

// The kept copy as a record, when it reads.
std::optional<Project> read_kept_copy(const fs::Folder& book) {
  auto data = data_folder(book, "", fs::Create::No);
  if (!data || !*data) return std::nullopt;
  auto text = read_data_file(**data, kKeptProjectCopy, fs::caps::kProjectFile);
  if (!text || !*text) return std::nullopt;
  auto p = parse_project_text(book.path(), **text);
  if (!p) return std::nullopt;
  return std::move(*p);
}

// The folder of a book whose project.json may not read, opened once, with what it was
// when opened. Every step of the inspection and of the recovery goes through this handle.
struct OpenedFolder {
  fs::Folder folder;
  fs::FolderId id;
};
// Nothing when no folder opens at `path` or it holds no project.json (of any kind).
AppResult<std::optional<OpenedFolder>> open_folder_with_project_file(const std::string& path) {
  if (auto t = fs::check_path_text(path); !t) return fail(t.error());
  auto folder = fs::Folder::open(path);
  if (!folder) {
    if (folder.error().kind() == AppError::Kind::Io && folder.error().text().find("openat2") != std::string::npos)
      return fail(std::move(folder.error()));
    return std::optional<OpenedFolder>();
  }
  auto id = folder->id();
  if (!id) return fail(std::move(id.error()));
  auto st = folder->stat("project.json");
  if (!st) return fail(std::move(st.error()));
  if (!*st) return std::optional<OpenedFolder>();
  return std::optional<OpenedFolder>(OpenedFolder{std::move(*folder), *id});
}

// The chapter's title: its first heading, else its file name.
std::string title_of(const fs::Folder& book, const std::string& file, const std::string& stem) {
  auto text = book.read_text(file, fs::caps::kChapter);
  if (text) {
    std::size_t at = 0;
    while (at < text->size()) {
      std::size_t end = text->find('\n', at);
      if (end == std::string::npos) end = text->size();
      std::string_view line(text->data() + at, end - at);
      if (line.starts_with("# ")) {
        std::string t(line.substr(2));
        while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.pop_back();
        if (!t.empty()) return t;
      }
      at = end + 1;
    }
  }
  return stem;
}

// The end of the JSON value that starts at `at` (white space before it passed over), or
// npos when the text ends before it does (a cut file) or it is plainly malformed. Only its
// extent is found; its own reader decides whether it reads.
std::size_t skip_space(std::string_view t, std::size_t at) {
  while (at < t.size() && (t[at] == ' ' || t[at] == '\n' || t[at] == '\r' || t[at] == '\t')) ++at;
  return at;
}
std::size_t value_end(std::string_view t, std::size_t at) {
  at = skip_space(t, at);
  if (at >= t.size()) return std::string_view::npos;
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = at; i < t.size(); ++i) {
    const char c = t[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') {
        in_string = false;
        if (depth == 0) return i + 1;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (depth == 0) return i;  // a scalar ended by its container
      if (--depth == 0) return i + 1;
    } else if (depth == 0 && (c == ',' || c == ' ' || c == '\n' || c == '\r' || c == '\t')) {
      return i;
    }
  }
  return std::string_view::npos;
}

// What a damaged project.json still gives: its title, its author and the structure
// entries it holds whole, read as far as the text goes (a file that parses but has the
// wrong shape, or the part of a cut file before the cut). Text that is not UTF-8 is never
// taken: it would not read back.
struct Salvage {
  std::optional<std::string> title;
  std::optional<std::string> author;
  std::vector<StructureNode> structure;
};
template <class T>
std::optional<T> read_whole(std::string_view text) {
  if (!unicode::is_valid_utf8(text)) return std::nullopt;
  auto v = json::from_text<T>(text);
  if (!v) return std::nullopt;
  return std::move(*v);
}
Salvage salvage(std::string_view t) {
  Salvage out;
  std::size_t i = skip_space(t, 0);
  if (i >= t.size() || t[i] != '{') return out;
  ++i;
  while (true) {
    i = skip_space(t, i);
    if (i >= t.size() || t[i] == '}') break;
    if (t[i] == ',') {
      ++i;
      continue;
    }
    const std::size_t key_end = value_end(t, i);
    if (t[i] != '"' || key_end == std::string_view::npos) break;
    auto key = read_whole<std::string>(t.substr(i, key_end - i));
    i = skip_space(t, key_end);
    if (!key || i >= t.size() || t[i] != ':') break;
    i = skip_space(t, i + 1);
    if (*key == "structure" && i < t.size() && t[i] == '[') {
      // Entry by entry, as far as they are whole.
      std::size_t j = i + 1;
      while (true) {
        j = skip_space(t, j);
        if (j >= t.size()) return out;
        if (t[j] == ',') {
          ++j;
          continue;
        }
        if (t[j] == ']') break;
        const std::size_t end = value_end(t, j);
        if (end == std::string_view::npos || end == j) return out;
        if (auto node = read_whole<StructureNode>(t.substr(j, end - j))) out.structure.push_back(std::move(*node));
        j = end;
      }
      i = j + 1;
      continue;
    }
    const std::size_t end = value_end(t, i);
    if (end == std::string_view::npos || end == i) break;
    if (*key == "title" || *key == "author")
      if (auto v = read_whole<std::string>(t.substr(i, end - i)); v && !v->empty())
        (*key == "title" ? out.title : out.author) = std::move(*v);
    i = end;
  }
  return out;
}

// The Markdown files below `dir` at every depth (links never followed), as names below the
// book; names that are not UTF-8 go to `unwritable`, shown escaped.
void chapter_files(const fs::Folder& dir, const std::string& prefix, int depth, std::vector<std::string>& out,
                   std::vector<std::string>& unwritable) {
  constexpr int kDeepest = 64;
  auto entries = dir.list();
  if (!entries) return;
  for (const auto& e : *entries) {
    const std::string rel = prefix + "/" + e.name;
    if (e.type == fs::FolderEntry::Type::Regular && e.name.size() > 3 && e.name.ends_with(".md")) {
      if (unicode::is_valid_utf8(rel))
        out.push_back(rel);
      else
        unwritable.push_back(unicode::escape_ill_formed(rel));
    } else if (e.type == fs::FolderEntry::Type::Directory && depth < kDeepest) {
      if (auto sub = dir.folder(e.name)) chapter_files(*sub, rel, depth + 1, out, unwritable);
    }
  }
}

// A structure made from what the damaged file still gives, then the chapter files it does
// not name, at every depth in name order, each titled by its first "# " line. `taken`
// says what came from where.
Project rebuilt_from_chapters(const fs::Folder& book, std::string_view damaged, json::Value& taken) {
  Project p;
  Salvage kept = salvage(damaged);
  fsys::path folder = book.path().lexically_normal();
  if (folder.filename().empty()) folder = folder.parent_path();
  std::string name = fs::path_text(folder.filename());
  if (name.ends_with(".tamsel")) name.resize(name.size() - 7);
  p.title = kept.title ? *kept.title : name.empty() ? "Untitled" : name;
  if (kept.author) p.author = *kept.author;
  p.created = timetext::local_date_text();
  std::set<std::string> named = named_chapter_files(book, kept.structure);
  json::Value from_file = json::Value::array();
  if (kept.title) from_file.push_back(json::Value("title"));
  if (kept.author) from_file.push_back(json::Value("author"));
  const std::size_t entries = kept.structure.size();
  p.structure = std::move(kept.structure);
  std::vector<std::string> files, unwritable;
  if (auto chapters = book.folder("chapters")) chapter_files(*chapters, "chapters", 1, files, unwritable);
  std::sort(files.begin(), files.end());
  std::sort(unwritable.begin(), unwritable.end());
  json::Value from_chapters = json::Value::array();
  for (const auto& f : files) {
    if (named.contains(f)) continue;
    ChapterNode node;
    node.file = f;
    const std::string file_name = f.substr(f.rfind('/') + 1);
    node.title = title_of(book, node.file, file_name.substr(0, file_name.size() - 3));
    p.structure.emplace_back(std::move(node));
    from_chapters.push_back(json::Value(f));
  }
  taken.add("from_damaged_file", std::move(from_file));
  taken.add("entries_from_damaged_file", json::Value(static_cast<int64_t>(entries)));
  taken.add("from_chapter_files", std::move(from_chapters));
  json::Value left_out = json::Value::array();
  for (auto& n : unwritable) left_out.push_back(json::Value(std::move(n)));
  taken.add("left_out", std::move(left_out));
  return p;
}

// Whether the record, as write_project would store it, reads back.
AppResult<void> reads_back(const Project& p) {
  const std::string text = project_to_file_text(p);
  if (!unicode::is_valid_utf8(text)) return fail(AppError::io("the rebuilt project.json would not be valid UTF-8"));
  if (auto back = json::from_text<Project>(text); !back)
    return fail(AppError::io("the rebuilt project.json would not read back: " + AppError::json(back.error()).display()));
  return {};
}

}  // namespace

std::optional<DamagedProjectFile> inspect_project_file(const fs::Folder& book) {
  auto st = book.stat("project.json");
  if (!st || !*st) return std::nullopt;
  auto read = read_project(book);
  if (read) return std::nullopt;
  DamagedProjectFile d;
  d.file = fs::path_text(book.full("project.json"));
  d.error = read.error().display();
  if (read_kept_copy(book)) d.copy = fs::path_text(book.full(kKeptCopyName));
  return d;
}

AppError damaged_project_error(const DamagedProjectFile& damage) {
  std::string text = damage.file + " cannot be read (" + damage.error + "); ";
  if (damage.copy)
    text += "the last good copy is kept at " + *damage.copy;
  else
    text += "no copy of it is kept, and the book can be opened from its chapter files";
  return AppError::io(std::move(text));
}

AppResult<json::Value> inspect_project_file_command(const std::string& path) {
  auto opened = open_folder_with_project_file(path);
  if (!opened) return fail(std::move(opened.error()));
  if (!*opened) return json::Value();
  auto damage = inspect_project_file((*opened)->folder);
  if (!damage) return json::Value();
  json::Value v = json::Value::object();
  v.add("file", json::Value(damage->file));
  v.add("error", json::Value(damage->error));
  v.add("copy", damage->copy ? json::Value(*damage->copy) : json::Value());
  return v;
}

AppResult<json::Value> recover_project(const std::string& path) {
  // The folder is opened once: the lock, the inspection, the reads and the writes all go
  // through that one handle, so a folder swapped for a link to another book meanwhile
  // can never have its project.json replaced. Such a swap is refused as soon as it is seen.
  auto opened = open_folder_with_project_file(path);
  if (!opened) return fail(std::move(opened.error()));
  if (!*opened) return fail(not_a_project_error(path));
  const fs::Folder& book = (*opened)->folder;
  auto still_here = [&]() -> AppResult<void> {
    if (fs::folder_id_at(path) != (*opened)->id) return fail(book_moved_error(path));
    return {};
  };
  auto lock = lock_project(book);
  if (!lock) return fail(lock.error());
  if (auto here = still_here(); !here) return fail(here.error());
  auto damage = inspect_project_file(book);
  if (!damage) {
    if (!book.exists("project.json")) return fail(not_a_project_error(path));
    return fail(AppError::invalid_argument("project.json can be read: " + fs::path_text(book.full("project.json"))));
  }
  auto bytes = book.read("project.json", fs::caps::kProjectFile);
  std::optional<Project> copy = read_kept_copy(book);
  const bool from_copy = copy.has_value();
  json::Value v = json::Value::object();
  Project p = from_copy ? std::move(*copy) : rebuilt_from_chapters(book, bytes ? *bytes : std::string_view(), v);
  // What replaces the damaged file is read back first: a recovery never writes a file
  // that the next opening could not read.
  if (auto back = reads_back(p); !back) return fail(back.error());
  if (auto here = still_here(); !here) return fail(here.error());
  // The damaged file stays, under the first free number, before anything replaces it.
  std::string kept;
  for (int n = 1;; ++n) {
    if (n > 10000) return fail(AppError::io("no free name to keep the damaged project.json"));
    const std::string name = "project." + std::to_string(n) + ".bak";
    if (bytes) {
      auto made = book.write_new(name, *bytes);
      if (!made) return fail(made.error());
      if (!*made) continue;
    } else {
      // Unreadable as it is (too large, not a file): moved aside whole instead.
      if (book.exists(name)) continue;
      if (auto r = book.rename("project.json", name); !r) return fail(r.error());
    }
    kept = name;
    break;
  }
  if (auto w = write_project(book, p); !w) return fail(w.error());
  json::Value reply = json::Value::object();
  reply.add("damaged_copy", json::Value(fs::path_text(book.full(kept))));
  reply.add("source", json::Value(from_copy ? "copy" : "chapters"));
  for (auto& [key, value] : v.as_object()) reply.add(key, std::move(value));
  return reply;
}

}  // namespace tamsel::project
