#include <sys/stat.h>

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include <cctype>
#include <cerrno>
#include <system_error>

#include "core/fs.h"
#include "project/project.h"

namespace tamsel::project {

namespace fsys = std::filesystem;

namespace {

std::optional<fsys::path> canonical_or_none(const fsys::path& p) {
  std::error_code ec;
  auto c = fsys::canonical(p, ec);
  if (ec) return std::nullopt;
  return c;
}

// Whether `p` lies inside `root`; both canonical. Compared by whole components, so a
// folder does not contain a sibling whose name merely starts with its own.
bool lies_inside(const fsys::path& p, const fsys::path& root) {
  auto pi = p.begin();
  for (auto ri = root.begin(); ri != root.end(); ++ri, ++pi) {
    if (ri->empty()) continue;  // a trailing separator adds no component
    if (pi == p.end() || *pi != *ri) return false;
  }
  return true;
}

enum class Lookup { Found, Absent, Unresolvable };

// How the checks below make a path canonical: canonical_or_none, or the memo of a
// ChapterPaths that answers the same for the folders it has seen.
using Canon = std::function<std::optional<fsys::path>(const fsys::path&)>;

// Walks from `p` towards the root of the file system to the first entry that exists and
// canonicalises it. Only an entry that is really missing (ENOENT, ENOTDIR) moves the
// search to its parent: an entry that exists but cannot be resolved (a dangling or
// looping link, a folder that cannot be searched) gives Unresolvable, because following
// it later could still lead out of the project.
Lookup nearest_existing_strict(const fsys::path& p, fsys::path& out,
                               const Canon& canon = canonical_or_none) {
  fsys::path cur = p;
  while (true) {
    if (!cur.empty()) {
      struct stat st;
      if (::lstat(cur.c_str(), &st) == 0) {
        auto c = canon(cur);
        if (!c) return Lookup::Unresolvable;
        out = std::move(*c);
        return Lookup::Found;
      }
      if (errno != ENOENT && errno != ENOTDIR) return Lookup::Unresolvable;
    }
    if (!cur.has_parent_path() || cur.parent_path() == cur) return Lookup::Absent;
    cur = cur.parent_path();
  }
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

}  // namespace

std::optional<fsys::path> nearest_existing_canonical(const fsys::path& p) {
  fsys::path cur = p;
  while (true) {
    if (auto c = canonical_or_none(cur)) return c;
    if (!cur.has_parent_path() || cur.parent_path() == cur) return std::nullopt;
    cur = cur.parent_path();
  }
}

namespace {

AppResult<fsys::path> resolve_in(const fsys::path& root, std::string_view name, const Canon& canon) {
  if (auto t = fs::check_path_text(name); !t) return fail(std::move(t.error()));
  auto escapes = [&] {
    return fail(AppError::invalid_argument("path escapes project root: " + std::string(name)));
  };
  // A root (leading separator, which also begins a network-share or extended-length
  // prefix) or a drive prefix ("d:x.md") may not begin the name.
  if (!name.empty() && is_separator(name.front())) return escapes();
  if (name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':')
    return escapes();

  fsys::path result = root;
  std::size_t plain = 0;
  std::size_t i = 0;
  while (i < name.size()) {
    std::size_t j = i;
    while (j < name.size() && !is_separator(name[j])) ++j;
    std::string_view comp = name.substr(i, j - i);
    i = j + 1;
    if (comp.empty() || comp == ".") continue;
    if (comp == "..") return escapes();
    result /= fsys::path(std::string(comp));
    ++plain;
  }
  if (plain == 0)
    return fail(AppError::invalid_argument("empty or invalid path: " + std::string(name)));

  // Links inside the folder can only be checked against what exists. A root that does not
  // exist has nothing under it that could lead elsewhere.
  auto canon_root = canon(root);
  if (!canon_root) return result;
  fsys::path nearest;
  if (nearest_existing_strict(result, nearest, canon) != Lookup::Found) return escapes();
  if (!lies_inside(nearest, *canon_root)) return escapes();
  return result;
}

}  // namespace

AppResult<fsys::path> resolve_project_path(const fsys::path& root, std::string_view name) {
  return resolve_in(root, name, canonical_or_none);
}

AppResult<void> check_project_path(const fsys::path& root, const fsys::path& path) {
  if (auto t = fs::check_path_text(path.native()); !t) return fail(std::move(t.error()));
  if (auto t = fs::check_no_nul(root.native()); !t) return fail(std::move(t.error()));
  auto escapes = [] { return fail(AppError::invalid_argument("path escapes project root")); };
  // A ".." after a folder that does not exist yet would be resolved against the wrong
  // ancestor (a/new/../../x passes a check of a/), so any ".." is refused outright.
  for (const auto& c : path)
    if (c == "..") return escapes();
  auto canon_root = canonical_or_none(root);
  if (!canon_root) return fail(AppError::invalid_argument("project path does not exist"));
  fsys::path nearest;
  if (nearest_existing_strict(path, nearest) != Lookup::Found) return escapes();
  if (!lies_inside(nearest, *canon_root)) return escapes();
  return {};
}

namespace {

// The components of a relative path without "." and empty ones.
std::vector<std::string> plain_components(const fsys::path& rel) {
  std::vector<std::string> out;
  for (const auto& c : rel) {
    const std::string& s = c.native();
    if (s.empty() || s == "." || s == "/") continue;
    out.push_back(s);
  }
  return out;
}

bool names_project_own_file(const std::vector<std::string>& comps) {
  if (comps.empty()) return false;
  if (comps.front() == ".tamsel") return true;
  return comps.size() == 1 && comps.front() == "project.json";
}

// `path` relative to `root`, taken apart; nothing when it does not lie below it.
std::optional<std::vector<std::string>> relative_components(const fsys::path& root,
                                                            const fsys::path& path) {
  auto rel = path.lexically_normal().lexically_relative(root.lexically_normal());
  if (rel.empty() || *rel.begin() == "..") return std::nullopt;
  return plain_components(rel);
}

}  // namespace

bool is_chapter_file_name(std::string_view file) {
  std::vector<std::string> comps;
  std::size_t i = 0;
  while (i <= file.size()) {
    std::size_t j = file.find_first_of("/\\", i);
    if (j == std::string_view::npos) j = file.size();
    auto c = file.substr(i, j - i);
    if (!c.empty() && c != ".") comps.emplace_back(c);
    i = j + 1;
  }
  return !names_project_own_file(comps);
}

namespace {

AppResult<void> check_chapter_in(const fsys::path& root, const fsys::path& path,
                                 std::string_view file, const Canon& canon) {
  auto refuse = [&] { return fail(AppError::invalid_argument("not a chapter file: " + std::string(file))); };
  // By the names as given, and by where they lead: the root or the folders on the way
  // may be links.
  if (auto comps = relative_components(root, path); comps && names_project_own_file(*comps))
    return refuse();
  auto canon_root = canon(root);
  if (!canon_root) return {};
  fsys::path cur = path;
  std::vector<fsys::path> rest;
  while (true) {
    if (auto c = canon(cur)) {
      fsys::path full = *c;
      for (auto it = rest.rbegin(); it != rest.rend(); ++it) full /= *it;
      if (auto comps = relative_components(*canon_root, full); comps && names_project_own_file(*comps))
        return refuse();
      return {};
    }
    if (!cur.has_parent_path() || cur.parent_path() == cur) return {};
    rest.push_back(cur.filename());
    cur = cur.parent_path();
  }
}

}  // namespace

AppResult<void> check_chapter_file(const fsys::path& root, const fsys::path& path,
                                   std::string_view file) {
  return check_chapter_in(root, path, file, canonical_or_none);
}

// The memo: the root's canonical form, found once, and the canonical forms of the folders
// that hold the files asked about. A file that is not a link is canonical as its folder's
// canonical form joined with its name, which one lstat tells; anything else (a link, a
// folder not seen yet, a failed lstat) takes the full canonical_or_none.
struct ChapterPaths::Memo {
  fsys::path root;
  std::optional<fsys::path> canon_root;
  mutable std::mutex m;
  mutable std::map<fsys::path, std::optional<fsys::path>> folders;

  std::optional<fsys::path> folder(const fsys::path& dir) const {
    if (dir == root) return canon_root;
    {
      std::lock_guard lock(m);
      if (auto it = folders.find(dir); it != folders.end()) return it->second;
    }
    auto c = canonical_or_none(dir);
    std::lock_guard lock(m);
    folders.emplace(dir, c);
    return c;
  }

  std::optional<fsys::path> canonical(const fsys::path& p) const {
    if (p == root) return canon_root;
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0) return std::nullopt;
    const fsys::path name = p.filename();
    if (S_ISLNK(st.st_mode) || !p.has_parent_path() || name.empty() || name == "." || name == "..")
      return canonical_or_none(p);
    auto dir = folder(p.parent_path());
    if (!dir) return canonical_or_none(p);
    return *dir / name;
  }
};

ChapterPaths::ChapterPaths(fsys::path root) : memo_(std::make_unique<Memo>()) {
  memo_->canon_root = canonical_or_none(root);
  memo_->root = std::move(root);
}

ChapterPaths::~ChapterPaths() = default;

AppResult<fsys::path> ChapterPaths::chapter_path(std::string_view file) const {
  if (!is_chapter_file_name(file))
    return fail(AppError::invalid_argument("not a chapter file: " + std::string(file)));
  const Canon canon = [this](const fsys::path& p) { return memo_->canonical(p); };
  auto path = resolve_in(memo_->root, file, canon);
  if (!path) return path;
  if (auto c = check_chapter_in(memo_->root, *path, file, canon); !c) return fail(std::move(c.error()));
  return path;
}

AppResult<fsys::path> data_folder(const fsys::path& root,
                                  std::initializer_list<std::string_view> below, bool create) {
  fsys::path cur = root / ".tamsel";
  auto check = [&](const fsys::path& p) -> AppResult<void> {
    struct stat st;
    if (::lstat(p.c_str(), &st) == 0) {
      if (S_ISLNK(st.st_mode))
        return fail(AppError::invalid_argument("path escapes project root: " + fs::path_text(p)));
      if (!S_ISDIR(st.st_mode)) return fail(AppError::io_errno(ENOTDIR));
      return {};
    }
    if (errno != ENOENT) return fail(AppError::io_errno(errno));
    if (!create) return {};
    // mkdir never follows a link at the new name; an entry made meanwhile is checked again.
    if (::mkdir(p.c_str(), 0777) != 0 && errno != EEXIST) return fail(AppError::io_errno(errno));
    if (::lstat(p.c_str(), &st) != 0) return fail(AppError::io_errno(errno));
    if (S_ISLNK(st.st_mode))
      return fail(AppError::invalid_argument("path escapes project root: " + fs::path_text(p)));
    return {};
  };
  if (auto c = check(cur); !c) return fail(std::move(c.error()));
  for (auto name : below) {
    cur /= fsys::path(std::string(name));
    if (auto c = check(cur); !c) return fail(std::move(c.error()));
  }
  return cur;
}

AppResult<void> check_not_link(const fsys::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
    return fail(AppError::invalid_argument("path escapes project root: " + fs::path_text(path)));
  return {};
}

AppError not_a_project_error(std::string_view project_path) {
  return AppError::invalid_argument("not a Tamsel project (missing project.json): " +
                                    std::string(project_path));
}

AppResult<void> require_project_folder(std::string_view project_path) {
  if (auto t = fs::check_no_nul(project_path); !t) return fail(std::move(t.error()));
  std::error_code ec;
  if (!std::filesystem::is_regular_file(std::filesystem::path(project_path) / "project.json", ec))
    return fail(not_a_project_error(project_path));
  return {};
}

}  // namespace tamsel::project
