#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <system_error>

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

// Walks from `p` towards the root of the file system to the first entry that exists and
// canonicalises it. Only an entry that is really missing (ENOENT, ENOTDIR) moves the
// search to its parent: an entry that exists but cannot be resolved (a dangling or
// looping link, a folder that cannot be searched) gives Unresolvable, because following
// it later could still lead out of the project.
Lookup nearest_existing_strict(const fsys::path& p, fsys::path& out) {
  fsys::path cur = p;
  while (true) {
    if (!cur.empty()) {
      struct stat st;
      if (::lstat(cur.c_str(), &st) == 0) {
        auto c = canonical_or_none(cur);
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

AppResult<fsys::path> resolve_project_path(const fsys::path& root, std::string_view name) {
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
  auto canon_root = canonical_or_none(root);
  if (!canon_root) return result;
  fsys::path nearest;
  if (nearest_existing_strict(result, nearest) != Lookup::Found) return escapes();
  if (!lies_inside(nearest, *canon_root)) return escapes();
  return result;
}

AppResult<void> check_project_path(const fsys::path& root, const fsys::path& path) {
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

AppError not_a_project_error(std::string_view project_path) {
  return AppError::invalid_argument("not a Tamsel project (missing project.json): " +
                                    std::string(project_path));
}

AppResult<void> require_project_folder(std::string_view project_path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(std::filesystem::path(project_path) / "project.json", ec))
    return fail(not_a_project_error(project_path));
  return {};
}

}  // namespace tamsel::project
