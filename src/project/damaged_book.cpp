#include "project/damaged_book.h"

#include <algorithm>
#include <cctype>

#include "core/folder.h"
#include "core/fs.h"
#include "core/time_text.h"
#include "project/project.h"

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

// A structure of the chapter files in the chapters folder, in name order.
Project rebuilt_from_chapters(const fs::Folder& book) {
  Project p;
  fsys::path folder = book.path().lexically_normal();
  if (folder.filename().empty()) folder = folder.parent_path();
  std::string name = folder.filename().string();
  if (name.ends_with(".tamsel")) name.resize(name.size() - 7);
  p.title = name.empty() ? "Untitled" : name;
  p.created = timetext::local_date_text();
  std::vector<std::string> files;
  if (auto chapters = book.folder("chapters"))
    if (auto entries = chapters->list())
      for (const auto& e : *entries)
        if (e.type == fs::FolderEntry::Type::Regular && e.name.size() > 3 && e.name.ends_with(".md"))
          files.push_back(e.name);
  std::sort(files.begin(), files.end());
  for (const auto& f : files) {
    ChapterNode node;
    node.file = "chapters/" + f;
    node.title = title_of(book, node.file, f.substr(0, f.size() - 3));
    p.structure.emplace_back(std::move(node));
  }
  return p;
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
  Project p = from_copy ? std::move(*copy) : rebuilt_from_chapters(book);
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
  json::Value v = json::Value::object();
  v.add("damaged_copy", json::Value(fs::path_text(book.full(kept))));
  v.add("source", json::Value(from_copy ? "copy" : "chapters"));
  return v;
}

}  // namespace tamsel::project
