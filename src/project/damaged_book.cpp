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

fsys::path kept_copy_path(const fsys::path& folder) { return folder / ".tamsel" / std::string(kKeptProjectCopy); }

// The kept copy as a record, when it reads.
std::optional<Project> read_kept_copy(const fsys::path& folder) {
  auto book = fs::Folder::open(folder);
  if (!book) return std::nullopt;
  auto data = data_folder(*book, "", fs::Create::No);
  if (!data || !*data) return std::nullopt;
  auto text = read_data_file(**data, kKeptProjectCopy, fs::caps::kProjectFile);
  if (!text || !*text) return std::nullopt;
  auto p = parse_project_text(folder, **text);
  if (!p) return std::nullopt;
  return std::move(*p);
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
Project rebuilt_from_chapters(const fsys::path& folder, const fs::Folder& book) {
  Project p;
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

std::optional<DamagedProjectFile> inspect_project_file(const fsys::path& folder) {
  std::error_code ec;
  if (fsys::symlink_status(folder / "project.json", ec).type() == fsys::file_type::not_found) return std::nullopt;
  auto read = read_project(folder);
  if (read) return std::nullopt;
  DamagedProjectFile d;
  d.file = fs::path_text(folder / "project.json");
  d.error = read.error().display();
  if (read_kept_copy(folder)) d.copy = fs::path_text(kept_copy_path(folder));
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
  if (auto t = fs::check_path_text(path); !t) return fail(t.error());
  auto damage = inspect_project_file(path);
  if (!damage) return json::Value();
  json::Value v = json::Value::object();
  v.add("file", json::Value(damage->file));
  v.add("error", json::Value(damage->error));
  v.add("copy", damage->copy ? json::Value(*damage->copy) : json::Value());
  return v;
}

AppResult<json::Value> recover_project(const std::string& path) {
  if (auto t = fs::check_path_text(path); !t) return fail(t.error());
  const fsys::path folder(path);
  auto lock = lock_project(folder);
  if (!lock) return fail(lock.error());
  auto damage = inspect_project_file(folder);
  if (!damage) {
    std::error_code ec;
    if (!fsys::exists(folder / "project.json", ec)) return fail(not_a_project_error(path));
    return fail(AppError::invalid_argument("project.json can be read: " + fs::path_text(folder / "project.json")));
  }
  auto book = fs::Folder::open(folder);
  if (!book) return fail(book.error());
  // The damaged file stays, under the first free number, before anything replaces it.
  std::string kept;
  auto bytes = book->read("project.json", fs::caps::kProjectFile);
  for (int n = 1;; ++n) {
    if (n > 10000) return fail(AppError::io("no free name to keep the damaged project.json"));
    const std::string name = "project." + std::to_string(n) + ".bak";
    if (bytes) {
      auto made = book->write_new(name, *bytes);
      if (!made) return fail(made.error());
      if (!*made) continue;
    } else {
      // Unreadable as it is (too large, not a file): moved aside whole instead.
      if (book->exists(name)) continue;
      if (auto r = book->rename("project.json", name); !r) return fail(r.error());
    }
    kept = name;
    break;
  }
  std::optional<Project> copy = read_kept_copy(folder);
  const bool from_copy = copy.has_value();
  Project p = from_copy ? std::move(*copy) : rebuilt_from_chapters(folder, *book);
  if (auto w = write_project(folder, p); !w) return fail(w.error());
  json::Value v = json::Value::object();
  v.add("damaged_copy", json::Value(fs::path_text(folder / kept)));
  v.add("source", json::Value(from_copy ? "copy" : "chapters"));
  return v;
}

}  // namespace tamsel::project
