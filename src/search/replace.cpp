#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <set>
#include <unordered_set>

#include "core/fs.h"
#include "core/unicode.h"
#include "snapshots/snapshots.h"
#include "search/search.h"
#include "search/search_internal.h"

namespace tamsel::search {

namespace stdfs = std::filesystem;

namespace {

constexpr std::string_view kRerun = " \u2014 re-run search";

AppResult<void> write_chapter(const stdfs::path& path, std::string_view text) {
  fs::WriteOptions o;
  o.create_parents = false;
  return fs::write_atomic(path, text, o);
}

// Writes a new temporary sibling of `path` (a unique name, never following anything at
// it) and starts its write-back without waiting for it; the name it was given.
AppResult<stdfs::path> write_temp(const stdfs::path& path, std::string_view text) {
  auto created = fs::create_temp_file(fs::temp_sibling(path));
  if (!created) return fail(created.error());
  const int fd = created->fd;
  const stdfs::path temp = std::move(created->path);
  auto fail_removing = [&](int e) {
    ::unlink(temp.c_str());
    return fail(AppError::io_errno(e));
  };
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      ::close(fd);
      return fail_removing(e);
    }
    done += static_cast<std::size_t>(n);
  }
  ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  if (::close(fd) != 0) return fail_removing(errno);
  return temp;
}

AppResult<void> sync_path(const stdfs::path& p) {
  const int fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(AppError::io_errno(errno));
  const int rc = ::fsync(fd);
  const int e = errno;
  ::close(fd);
  if (rc != 0) return fail(AppError::io_errno(e));
  return {};
}

// The chapters a replace leaves as they were, with why; the report names them so that the
// page never shows a replace that did nothing as a success.
void leave_unchanged(std::vector<UnchangedChapter>& unchanged, const std::string& file,
                     UnchangedChapter::Reason reason, const AppError& error) {
  std::fprintf(stderr, "[tamsel] replace skipped %s: %s\n", file.c_str(), error.display().c_str());
  unchanged.push_back({file, reason, error.display()});
}

struct Planned {
  std::string file;
  stdfs::path path;
  std::string old_text;
  std::string new_text;
  std::size_t count = 0;
  stdfs::path temp;
};

}  // namespace

BackupFn snapshot_backup() {
  return [](const stdfs::path& project, std::string_view file_name,
            std::string_view old_text) -> AppResult<void> {
    auto r = snapshots::take_unthrottled_snapshot(project, file_name, old_text);
    if (!r) return fail(r.error());
    return {};
  };
}

std::string backup_file_name(std::string_view file) {
  // The last component, whichever separator the name uses.
  const auto cut = file.find_last_of("/\\");
  std::string_view last = cut == std::string_view::npos ? file : file.substr(cut + 1);
  if (last.empty() || last == "." || last == ".." || !unicode::is_valid_utf8(last))
    return "chapter.md";
  return std::string(last);
}

AppResult<ReplaceReport> replace_project(const stdfs::path& project, std::string_view query,
                                         std::string_view replacement,
                                         const std::optional<SearchOptions>& options,
                                         const std::optional<ReplaceScope>& scope,
                                         const BackupFn& backup) {
  if (query.empty()) return fail(AppError::invalid_argument("query cannot be empty"));
  const SearchOptions opts = options.value_or(SearchOptions{});
  auto re = build_search_regex(query, opts);
  if (!re) return fail(re.error());
  if (auto c = detail::require_project(project); !c) return fail(c.error());
  auto proj = project::read_project(project);
  if (!proj) return fail(proj.error());

  std::optional<std::unordered_set<std::string_view>> only;
  if (scope && scope->kind == ReplaceScope::Kind::Files)
    only.emplace(scope->files.begin(), scope->files.end());

  // Every new text is computed first: a pattern that fails on a later chapter (a match
  // limit) leaves every file as it was. A chapter file named twice in the structure is
  // rewritten once.
  const std::vector<std::string> files = list_chapter_files(proj->structure);
  std::vector<Planned> plan;
  std::vector<UnchangedChapter> unchanged;
  std::set<stdfs::path> seen;
  for (const std::string& file : files) {
    if (only && !only->contains(file)) continue;
    auto path = project::resolve_project_path(project, file);
    if (!path) {
      leave_unchanged(unchanged, file, UnchangedChapter::Reason::Unreadable, path.error());
      continue;
    }
    // Nothing has been written yet: a structure naming the project's own files changes
    // nothing at all.
    if (auto c = project::check_chapter_file(project, *path, file); !c) return fail(c.error());
    if (!seen.insert(path->lexically_normal()).second) continue;
    auto text = fs::read_text(*path);
    if (!text) {
      leave_unchanged(unchanged, file, UnchangedChapter::Reason::Unreadable, text.error());
      continue;
    }
    auto replaced = re->replace_all(*text, replacement, /*expand=*/opts.regex);
    if (!replaced) return fail(detail::pattern_error(replaced.error()));
    if (replaced->count == 0) continue;
    plan.push_back({file, std::move(*path), std::move(*text), std::move(replaced->text),
                    replaced->count, {}});
  }

  // Backups and temporary files first (their write-back started at once), then an fsync
  // of each, then the renames: a chapter file is replaced only by a temporary file that
  // is on disk, the disk writes of all chapters overlap instead of queueing one behind
  // the other, and a failure before the renames leaves every chapter as it was.
  std::vector<Planned*> ready;
  auto drop_temps = [&] {
    std::error_code ec;
    for (Planned* p : ready) stdfs::remove(p->temp, ec);
  };
  for (Planned& p : plan) {
    if (auto b = backup(project, backup_file_name(p.file), p.old_text); !b) {
      // Without a copy of the old text the chapter is not overwritten.
      leave_unchanged(unchanged, p.file, UnchangedChapter::Reason::BackupFailed, b.error());
      continue;
    }
    auto w = write_temp(p.path, p.new_text);
    if (!w) {
      drop_temps();
      return fail(w.error());
    }
    p.temp = std::move(*w);
    ready.push_back(&p);
  }
  for (Planned* p : ready) {
    if (auto f = sync_path(p->temp); !f) {
      drop_temps();
      return fail(f.error());
    }
  }
  ReplaceReport report;
  for (Planned* p : ready) {
    if (::rename(p->temp.c_str(), p->path.c_str()) != 0)
      return fail(AppError::io_errno(errno));
    ++report.files_changed;
    report.replacements += p->count;
    report.per_file.push_back({std::move(p->file), p->count});
  }
  report.unchanged = std::move(unchanged);
  return report;
}

AppResult<void> replace_one_match(const stdfs::path& project, std::string_view file,
                                  uint64_t start, uint64_t end, std::string_view expected,
                                  std::string_view replacement, const BackupFn& backup) {
  if (end < start) return fail(AppError::invalid_argument("invalid match range"));
  if (auto c = detail::require_project(project); !c) return fail(c.error());
  auto path = project::resolve_project_path(project, file);
  if (!path) return fail(path.error());
  if (auto c = project::check_chapter_file(project, *path, file); !c) return fail(c.error());
  auto text = fs::read_text(*path);
  if (!text) return fail(text.error());
  const std::string_view t = *text;
  if (end > t.size())
    return fail(AppError::invalid_argument("match offsets out of range" + std::string(kRerun)));
  if (!unicode::is_char_boundary(t, start) || !unicode::is_char_boundary(t, end))
    return fail(AppError::invalid_argument("invalid match range"));
  if (t.substr(start, end - start) != expected)
    return fail(AppError::invalid_argument("match no longer at this offset" + std::string(kRerun)));
  if (auto b = backup(project, backup_file_name(file), t); !b) return fail(b.error());
  std::string out;
  out.reserve(t.size() - (end - start) + replacement.size());
  out.append(t.substr(0, start));
  out.append(replacement);
  out.append(t.substr(end));
  return write_chapter(*path, out);
}

AppResult<json::Value> replace_project_command(const std::string& project_path,
                                               const std::string& query,
                                               const std::string& replacement,
                                               const std::optional<SearchOptions>& options,
                                               const std::optional<ReplaceScope>& scope,
                                               const BackupFn& backup) {
  auto r = replace_project(project_path, query, replacement, options, scope, backup);
  if (!r) return fail(r.error());
  return json::encode(*r);
}

AppResult<json::Value> replace_one_match_command(const std::string& project_path,
                                                 const std::string& file, uint64_t match_start,
                                                 uint64_t match_end, const std::string& expected,
                                                 const std::string& replacement,
                                                 const BackupFn& backup) {
  auto r = replace_one_match(project_path, file, match_start, match_end, expected, replacement,
                             backup);
  if (!r) return fail(r.error());
  return json::Value();
}

}  // namespace tamsel::search

namespace tamsel::json {

using search::FileReplacements;
using search::ReplaceScope;

Result<FileReplacements> Codec<FileReplacements>::decode(Decoder& d) {
  auto s = d.enter("a tuple of size 2", false, true);
  if (!s) return err(std::move(s.error()));
  FileReplacements out;
  Result<void> inner;
  auto one = [&](auto& member, std::size_t index) -> Result<void> {
    auto more = d.next_element();
    if (!more) return err(std::move(more.error()));
    if (!*more) return err(invalid_length(index, "a tuple of size 2"));
    using M = std::remove_cvref_t<decltype(member)>;
    auto v = Codec<M>::decode(d);
    if (!v) return err(std::move(v.error()));
    member = std::move(*v);
    return {};
  };
  inner = one(out.file, 0);
  if (inner) inner = one(out.replacements, 1);
  if (auto l = d.leave(std::move(inner)); !l) return err(std::move(l.error()));
  return out;
}

Result<search::UnchangedChapter::Reason> Codec<search::UnchangedChapter::Reason>::decode(Decoder& d) {
  using Reason = search::UnchangedChapter::Reason;
  auto v = d.capture();
  if (!v) return err(std::move(v.error()));
  if (v->is_string() && v->as_string() == "unreadable") return Reason::Unreadable;
  if (v->is_string() && v->as_string() == "backup_failed") return Reason::BackupFailed;
  return err(invalid_type(describe(*v), "enum UnchangedChapter::Reason"));
}

namespace {
constexpr std::string_view kScopeKinds[] = {"all", "files"};

struct ScopeFiles {
  std::vector<std::string> files;
};
}  // namespace

template <>
struct Record<ScopeFiles> {
  static constexpr std::string_view name = "ReplaceScope::Files";
  static constexpr bool allow_seq = false;
  static constexpr auto fields = std::tuple{required("files", &ScopeFiles::files)};
};

// The tag may stand anywhere in the object; the other entries are held until it ends.
Result<ReplaceScope> Codec<ReplaceScope>::decode(Decoder& d) {
  auto tagged = read_internally_tagged(d, "internally tagged enum ReplaceScope", "kind", kScopeKinds);
  if (!tagged) return err(std::move(tagged.error()));
  ReplaceScope out;
  if (tagged->tag == 0) return out;
  auto f = from_value<ScopeFiles>(tagged->entries);
  if (!f) return err(std::move(f.error()));
  out.kind = ReplaceScope::Kind::Files;
  out.files = std::move(f->files);
  return out;
}

Value Codec<ReplaceScope>::encode(const ReplaceScope& s) {
  Value out = Value::object();
  if (s.kind == ReplaceScope::Kind::All) {
    out.add("kind", Value("all"));
  } else {
    out.add("kind", Value("files"));
    out.add("files", json::encode(s.files));
  }
  return out;
}

}  // namespace tamsel::json
