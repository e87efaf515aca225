/*
 * Decides which names and folders belong to a book and turns the names callers give into checked
 * names beneath the book's folder handle. A chapter name passes through chapter_name, which tests
 * the text, lets the handle place it inside the book and rebuilds it from plain components;
 * reading a chapter and collecting the structure's names both rest on that result. Program data
 * takes another way: data_folder opens a level of the hidden folder, then read_data_file reads one
 * file in it. Nothing here keeps state between calls.
 */
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "core/fs.h"
#include "project/project.h"
#include "project/structure_walk.h"

namespace tamsel::project {

namespace fsys = std::filesystem;

// Climbs from the path towards the root until canonical() succeeds, dropping the part that could
// not be resolved: if only /books/a exists, /books/a/new/x.md gives the canonical form of
// /books/a. Any error makes it climb, not only a missing file.
std::optional<fsys::path> nearest_existing_canonical(const fsys::path& p) {
  fsys::path cur = p;
  while (true) {
    std::error_code ec;
    auto c = fsys::canonical(cur, ec);
    if (!ec) return c;
    // Both tests are needed to end the loop: the root is its own parent, while a single relative
    // name such as "x" has no parent at all.
    if (!cur.has_parent_path() || cur.parent_path() == cur) return std::nullopt;
    cur = cur.parent_path();
  }
}

namespace {

// The plain components of a project-relative name, "/" or "\\" separated.
std::vector<std::string_view> name_components(std::string_view file) {
  // The views point into the caller's text, which must outlive the result. ".." is kept as a
  // component, since only empty pieces and "." are dropped.
  std::vector<std::string_view> comps;
  std::size_t i = 0;
  // With "a//./b" the pieces are "a", "", "." and "b", of which "a" and "b" stay. After the last
  // piece i becomes size + 1, which ends the loop; i equal to size is still a valid start for
  // substr and yields an empty piece.
  while (i <= file.size()) {
    std::size_t j = file.find_first_of("/\\", i);
    if (j == std::string_view::npos) j = file.size();
    auto c = file.substr(i, j - i);
    if (!c.empty() && c != ".") comps.push_back(c);
    i = j + 1;
  }
  return comps;
}

// The hidden folder is matched by its first component, so everything below it counts, but
// project.json only when it stands alone: "chapters/project.json" is an ordinary name.
bool names_project_own_file(const std::vector<std::string_view>& comps) {
  if (comps.empty()) return false;
  if (comps.front() == ".tamsel") return true;
  return comps.size() == 1 && comps.front() == "project.json";
}

}  // namespace

bool is_chapter_file_name(std::string_view file) { return !names_project_own_file(name_components(file)); }

AppResult<void> check_name_component(std::string_view value) {
  if (auto t = fs::check_path_text(value); !t) return t;
  // The explicit length 3 keeps the NUL in the searched set; built from the bare literal, the view
  // would end before it.
  if (value.empty() || value == "." || value == ".." ||
      value.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos)
    return fail(AppError::invalid_argument("invalid name component: " + std::string(value)));
  return {};
}

AppResult<fs::Folder> open_book(const fsys::path& root) {
  if (auto t = fs::check_no_nul(root.native()); !t) return fail(std::move(t.error()));
  auto book = fs::Folder::open(root);
  if (!book) {
    // An Io error that mentions openat2 is passed on unchanged, and every other failure to open
    // reads as "not a project". The test depends on the wording of the error text, so the two must
    // change together.
    if (book.error().kind() == AppError::Kind::Io && book.error().text().find("openat2") != std::string::npos)
      return book;
    return fail(not_a_project_error(fs::path_text(root)));
  }
  auto st = book->stat("project.json");
  if (!st || !*st || !S_ISREG((*st)->st_mode)) return fail(not_a_project_error(fs::path_text(root)));
  return book;
}

AppResult<std::string> chapter_name(const fs::Folder& book, std::string_view file) {
  if (auto t = fs::check_path_text(file); !t) return fail(std::move(t.error()));
  auto escapes = [&] {
    return fail(AppError::invalid_argument("path escapes project root: " + std::string(file)));
  };
  // A drive prefix ("d:x.md") or a backslash root may not begin the name; a backslash
  // separates like a slash.
  if (file.size() >= 2 && std::isalpha(static_cast<unsigned char>(file[0])) && file[1] == ':')
    return escapes();
  // Tested before backslashes become slashes, because afterwards the name would look like an
  // absolute path.
  if (!file.empty() && file.front() == '\\') return escapes();
  std::string slashed(file);
  for (auto& c : slashed)
    if (c == '\\') c = '/';
  auto rel = book.relative_name(fsys::path(slashed));
  if (!rel) return escapes();
  // The components are views into *rel, so rel has to stay alive until the name is joined below.
  auto comps = name_components(*rel);
  if (comps.empty()) return fail(AppError::invalid_argument("empty or invalid path: " + std::string(file)));
  if (names_project_own_file(comps))
    return fail(AppError::invalid_argument("not a chapter file: " + std::string(file)));
  // Joining the components again gives one spelling per file, without doubled slashes or "."
  // pieces, so that results can be compared as plain strings, as named_chapter_files needs.
  std::string out;
  for (auto c : comps) {
    if (!out.empty()) out += '/';
    out += c;
  }
  return out;
}

AppResult<std::string> read_chapter_file(const fs::Folder& book, std::string_view file) {
  auto name = chapter_name(book, file);
  if (!name) return fail(std::move(name.error()));
  return book.read_text(*name, fs::caps::kChapter);
}

AppResult<std::optional<fs::Folder>> data_folder(const fs::Folder& book, std::string_view below,
                                                 fs::Create create) {
  std::string name = ".tamsel";
  if (!below.empty()) name += "/" + std::string(below);
  // Without creation, absence is an ordinary answer: the stat turns it into an empty optional,
  // while a failed stat stays an error.
  if (create == fs::Create::No) {
    auto st = book.stat(name);
    if (!st) return fail(std::move(st.error()));
    if (!*st) return std::optional<fs::Folder>{};
  }
  auto dir = book.folder(name, create);
  if (!dir) return fail(std::move(dir.error()));
  return std::optional<fs::Folder>(std::move(*dir));
}

AppResult<std::optional<fs::Folder>> open_data_folder(const BookAt& root, std::string_view below,
                                                      fs::Create create) {
  return data_folder(root.folder(), below, create);
}

AppResult<std::optional<std::string>> read_data_file(const fs::Folder& dir, std::string_view name,
                                                     std::uint64_t cap) {
  auto st = dir.stat(name);
  if (!st) return fail(std::move(st.error()));
  // An empty optional means there is no such file, which callers can tell apart from a failure.
  if (!*st) return std::optional<std::string>{};
  if (S_ISLNK((*st)->st_mode))
    return fail(dir.escape_error(name));
  auto text = dir.read_text(name, cap);
  if (!text) return fail(std::move(text.error()));
  return std::optional<std::string>(std::move(*text));
}

AppResult<void> require_project_at(const BookAt& at) {
  // Looked up beneath the open handle, so the answer concerns the folder that was opened even if
  // its path now leads elsewhere; the path only serves the message.
  auto st = at.folder().stat("project.json");
  if (!st || !*st || !S_ISREG((*st)->st_mode)) return fail(not_a_project_error(at.path()));
  return {};
}

AppError not_a_project_error(std::string_view project_path) {
  return AppError::invalid_argument("not a Tamsel project (missing project.json): " +
                                    std::string(project_path));
}

AppError book_moved_error(const std::string& path) {
  return AppError::invalid_argument("the book folder " + path +
                                    " is no longer the folder that was opened (it was moved or replaced); open it again");
}

AppResult<void> require_project_folder(std::string_view project_path) {
  // A NUL would cut the path short when it reaches the system, and another file would be tested.
  if (auto t = fs::check_no_nul(project_path); !t) return fail(std::move(t.error()));
  std::error_code ec;
  if (!std::filesystem::is_regular_file(std::filesystem::path(project_path) / "project.json", ec))
    return fail(not_a_project_error(project_path));
  return {};
}

// Entries that chapter_name refuses are left out without an error, and entries naming the same
// file in different spellings collapse into one.
std::set<std::string> named_chapter_files(const fs::Folder& book, const std::vector<StructureNode>& structure) {
  std::set<std::string> out;
  for_each_chapter(structure, [&](const ChapterNode& c) {
    if (auto name = chapter_name(book, c.file)) out.insert(std::move(*name));
  });
  return out;
}

}  // namespace tamsel::project
