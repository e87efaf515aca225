/*
 * Makes new books, opens existing ones and keeps the registry of known books in step with them.
 * Creation picks a free folder name from the title, fills the folder, writes project.json and then
 * registers the path. Opening by path checks that the folder is a project before taking a handle
 * on it, and reads the record through that handle. Registry entries are built from the folder
 * itself, so a book's files must be in place before it is registered.
 */
#include "project/project_commands.h"

#include <filesystem>
#include <system_error>

#include <algorithm>
#include <set>
#include "core/fs.h"
#include "core/time_text.h"
#include "core/unicode.h"
#include "project/structure_walk.h"

namespace tamsel::project {

namespace {

// Links are not followed, so a dangling link counts as existing and its name is not taken for a
// new book. When the status cannot be read, the answer is false.
bool exists_at(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::symlink_status(p, ec).type() != std::filesystem::file_type::not_found && !ec;
}

// Folders that already exist are no error here, so success does not mean that the folder is new.
AppResult<void> make_dirs(const std::filesystem::path& p) {
  std::error_code ec;
  std::filesystem::create_directories(p, ec);
  if (ec) return fail(AppError::io_code(ec));
  return {};
}


}  // namespace

// Keeps ASCII letters and digits, lowers the letters, and turns each run of other characters into
// one dash: "The  Sea: Part 2!" becomes "the-sea-part-2". A non-ASCII character counts once
// through its lead byte, so "Café noir" gives "caf-noir".
std::string project_folder_slug(std::string_view title) {
  std::string out;
  bool last_dash = false;
  for (char ch : title) {
    auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out += static_cast<char>(c);
      last_dash = false;
    } else if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c - 'A' + 'a');
      last_dash = false;
    } else if ((c & 0xC0) == 0x80) {
      // Continuation byte of a non-ASCII character: the lead byte already counted.
    } else if (!out.empty() && !last_dash) {
      // Reached only after a kept character, so the name never starts with a dash and never holds
      // two in a row.
      out += '-';
      last_dash = true;
    }
  }
  // A long title still makes its folder: the name is cut well below the file system's
  // limit, so that the "-N" and ".tamsel" endings fit.
  if (out.size() > kMaxSlugBytes) out.resize(kMaxSlugBytes);
  while (!out.empty() && out.back() == '-') out.pop_back();
  // A title without any ASCII letter or digit, such as one wholly in another script, ends up here.
  if (out.empty()) out = "untitled";
  return out;
}

AppResult<void> check_parent_dir_text(const std::string& parent_dir) {
  if (auto t = fs::check_path_text(parent_dir); !t) return fail(t.error());
  // The registry stores the folder as made: a relative one would depend on where the
  // program happened to be started.
  if (!std::filesystem::path(parent_dir).is_absolute())
    return fail(AppError::invalid_argument("parent folder must be an absolute path: " + parent_dir));
  return {};
}

AppResult<void> check_not_inside_project(const std::string& parent_dir) {
  // Links and ".." resolved, so that a way round through them still finds the project.
  std::error_code ec;
  // The weak form accepts a path whose last parts do not exist yet: the existing front is resolved
  // and the rest normalised.
  std::filesystem::path folder = std::filesystem::weakly_canonical(parent_dir, ec);
  if (ec) folder = std::filesystem::path(parent_dir).lexically_normal();
  while (true) {
    // Success is the refusal here, since it means that this level holds a project.json. For
    // /books/a.tamsel/drafts the first round finds nothing and the second, at /books/a.tamsel,
    // refuses.
    if (require_project_folder(folder.native()))
      return fail(AppError::invalid_argument("parent folder is inside an existing project: " +
                                             fs::path_text(folder)));
    // The root has no relative part, so the climb stops there, after the root itself has been
    // tested.
    if (!folder.has_relative_path()) return {};
    std::filesystem::path up = folder.parent_path();
    if (up == folder) return {};
    folder = std::move(up);
  }
}

AppResult<ProjectEntry> create_project(const ConfigDirFn& config_dir, const CreateProjectArgs& args) {
  if (auto t = check_parent_dir_text(args.parent_dir); !t) return fail(t.error());
  const std::filesystem::path parent(args.parent_dir);
  if (!exists_at(parent))
    return fail(AppError::invalid_argument("parent directory does not exist: " + args.parent_dir));
  const std::string base = project_folder_slug(args.title);
  std::filesystem::path folder = parent / (base + ".tamsel");
  // Tries "base", then "base-1" up to "base-98", 99 names in all; if the last is taken too, n is
  // 99 and the call fails. With a slug of 200 bytes the longest name is 200 + 3 + 7 = 210 bytes.
  for (int n = 1; exists_at(folder); ++n) {
    if (n > 98) return fail(AppError::invalid_argument("too many existing projects with this name"));
    folder = parent / (base + "-" + std::to_string(n) + ".tamsel");
  }
  if (auto r = make_dirs(folder); !r) return fail(r.error());
  // Everything inside the new book is made beneath its folder's descriptor.
  auto book = fs::Folder::open(folder);
  if (!book) return fail(book.error());
  // Missing levels are made on the way, so .tamsel itself comes into being with its first
  // subfolder.
  for (const char* sub : {"chapters", ".tamsel/snapshots", ".tamsel/exports"})
    if (auto r = book->folder(sub, fs::Create::Yes); !r) return fail(r.error());
  if (auto r = book->write_new(kFirstChapterFile, kFirstChapterText); !r) return fail(r.error());

  Project p;
  p.title = args.title;
  p.author = args.author;
  p.language = args.language.value_or("en");
  p.created = timetext::local_date_text();
  ChapterNode first;
  first.title = "Chapter One";
  // The same constant named the file written above, which ties the first structure entry to a
  // chapter that exists.
  first.file = std::string(kFirstChapterFile);
  p.structure.emplace_back(std::move(first));
  p.genre = args.genre;
  p.logline = args.logline;
  p.target_word_count = args.target_word_count;
  p.pov = args.pov;
  p.tense = args.tense;
  // Not stored in project.json; it is set for the registration below.
  p.path = fs::path_text(folder);
  // Written after the folders and the first chapter, so a run that fails earlier leaves a folder
  // without project.json, which does not pass for a project.
  if (auto r = write_project(folder, p); !r) return fail(r.error());
  return register_project(config_dir, p.path);
}

namespace {

// Walks the chapters folder depth first, with prefix holding the path from the book down to dir.
// Depth starts at 1 and folders are entered while it is below 3, so chapters/a/b/x.md is found but
// nothing in a folder below b.
void collect_unnamed(const fs::Folder& dir, const std::string& prefix, int depth, const std::set<std::string>& named,
                     std::vector<std::string>& out) {
  // The limit covers the whole walk, because all levels append to the same list. It applies before
  // the caller sorts, so in a larger book the listing order decides which names are kept.
  constexpr std::size_t kMost = 1000;
  auto entries = dir.list();
  // A folder that cannot be listed adds nothing and does not stop the rest of the walk.
  if (!entries) return;
  for (const auto& e : *entries) {
    if (out.size() >= kMost) return;
    const std::string rel = prefix + "/" + e.name;
    // The length test leaves out a file called just ".md". The raw name is compared with the
    // structure's names, and escaping comes only afterwards, for display.
    if (e.type == fs::FolderEntry::Type::Regular && e.name.size() > 3 && e.name.ends_with(".md") && !named.contains(rel)) {
      // Listed for the author to read: a name that is not UTF-8 is shown escaped.
      out.push_back(unicode::escape_ill_formed(rel));
    } else if (e.type == fs::FolderEntry::Type::Directory && depth < 3) {
      if (auto sub = dir.folder(e.name)) collect_unnamed(*sub, rel, depth + 1, named, out);
    }
  }
}

}  // namespace

std::vector<std::string> unnamed_chapter_files(const fs::Folder& book, const Project& project) {
  std::vector<std::string> out;
  auto chapters = book.folder("chapters");
  if (!chapters) return out;
  // These names have passed through chapter_name and so have the "/"-joined form that the walk
  // builds; raw structure text with backslashes would not match.
  const std::set<std::string> named = named_chapter_files(book, project.structure);
  collect_unnamed(*chapters, "chapters", 1, named, out);
  std::sort(out.begin(), out.end());
  return out;
}

AppResult<void> check_openable_project(const std::string& path) {
  if (auto t = fs::check_path_text(path); !t) return fail(t.error());
  const std::filesystem::path folder(path);
  // Tested apart from project.json so that a missing folder gets its own message.
  if (!exists_at(folder)) return fail(AppError::invalid_argument("project path does not exist: " + path));
  // Nothing is created in a folder that is not a project.
  if (!exists_at(folder / "project.json")) return fail(not_a_project_error(path));
  return {};
}

AppResult<Project> open_project_record(const fs::Folder& book, const std::string& path) {
  auto data = book.stat(".tamsel");
  if (!data) return fail(data.error());
  // Only a missing hidden folder is made; one that is there is left as it stands, even without
  // snapshots.
  if (!*data) {
    if (auto r = data_folder(book, "snapshots", fs::Create::Yes); !r) return fail(r.error());
  }
  auto project = read_project(book);
  if (!project) return fail(project.error());
  // The record carries the caller's text for the path, whatever the handle was opened with.
  project->path = path;
  return project;
}

AppResult<Project> open_project_record(const std::string& path) {
  if (auto c = check_openable_project(path); !c) return fail(c.error());
  auto book = fs::Folder::open(std::filesystem::path(path));
  if (!book) return fail(book.error());
  return open_project_record(*book, path);
}

AppResult<ProjectEntry> register_project(const ConfigDirFn& config_dir, const std::string& path) {
  // Built before the registry is touched, so a folder that yields no entry leaves the registry as
  // it was.
  auto entry = project_entry_from_folder(path);
  if (!entry) return fail(entry.error());
  if (auto s = record_registry_entry(config_dir, *entry); !s) return fail(s.error());
  return entry;
}

// Differs from register_project in handing the optional open view to the entry's builder and in
// recording with Created::Kept.
AppResult<ProjectEntry> touch_project(const ConfigDirFn& config_dir, const std::string& path,
                                      const ChapterTexts::BookView* open) {
  auto entry = project_entry_from_folder(path, open);
  if (!entry) return fail(entry.error());
  if (auto s = record_registry_entry(config_dir, *entry, Created::Kept); !s) return fail(s.error());
  return entry;
}

AppResult<std::vector<ProjectEntry>> unregister_project(const ConfigDirFn& config_dir, const std::string& path) {
  auto s = update_registry(config_dir, [&](std::vector<ProjectEntry>& entries) {
    // Paths are compared as exact text, so "/b/x" does not remove "/b/x/". Every matching entry
    // goes, and a path that is not registered is no error.
    std::erase_if(entries, [&](const ProjectEntry& e) { return e.path == path; });
  });
  if (!s) return fail(s.error());
  // Listed afresh after the update, so the reply shows the registry without the removed entry.
  return list_project_entries(config_dir);
}

AppResult<std::vector<ProjectEntry>> list_projects(const ConfigDirFn& config_dir) {
  return list_project_entries(config_dir);
}

}  // namespace tamsel::project
