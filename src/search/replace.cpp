#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <cstdio>
#include <future>
#include <optional>
#include <map>
#include <set>
#include <span>
#include <system_error>
#include <unordered_set>

#include "book/book.h"
#include "core/folder.h"
#include "core/fs.h"
#include "core/sync_together.h"
#include "core/unicode.h"
#include "project/chapter_texts.h"
#include "snapshots/snapshots.h"
#include "search/search.h"
#include "search/search_internal.h"

namespace tamsel::search {

namespace stdfs = std::filesystem;

namespace {

constexpr std::string_view kRerun = " \u2014 re-run search";

#ifdef TAMSEL_TEST_BUILD
// A test slows the chapter writes down by TAMSEL_TEST_CHAPTER_WRITE_DELAY_MS, as a busy
// disk would, between the synced temporary files and their swap into place.
void delay_chapter_writes() {
  const char* ms = std::getenv("TAMSEL_TEST_CHAPTER_WRITE_DELAY_MS");
  if (ms && *ms) std::this_thread::sleep_for(std::chrono::milliseconds(std::strtol(ms, nullptr, 10)));
}
#else
void delay_chapter_writes() {}
#endif

// The chapters a replace leaves as they were, with why; the report names them so that the
// page never shows a replace that did nothing as a success.
void leave_unchanged(std::vector<UnchangedChapter>& unchanged, const std::string& file,
                     UnchangedChapter::Reason reason, const AppError& error) {
  std::fprintf(stderr, "[tamsel] replace skipped %s: %s\n", file.c_str(), error.display().c_str());
  unchanged.push_back({file, reason, error.display()});
}

struct Planned {
  std::string file;
  std::string name;  // below the book
  std::string old_text;
  std::string new_text;
  std::size_t count = 0;
  std::optional<fs::AtomicFile> temp;
};

// The chapters written as one batch: each holds up to six descriptors while its batch is
// written (its temporary file, its snapshot and the snapshot's sidecar, each with its
// folder), so a batch is sized from the open-file limit, whatever the book's size.
std::size_t batch_size() {
  struct rlimit limit {};
  const rlim_t open_files = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 1024;
  return std::clamp<std::size_t>(open_files / 16, 8, 256);
}

}  // namespace

BackupFn snapshot_backup(snapshots::SnapshotStore& store) {
  return [&store](const fs::Folder& book, std::string_view file_name,
                  std::string_view old_text) -> AppResult<void> {
    auto r = store.take_unthrottled_snapshot(book, file_name, old_text);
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

namespace {

// Keeps chapters' old texts before they are overwritten, as one batch: for each, the stamp
// of the snapshot holding it (empty when the keeper names none), or why it was not kept.
using KeepFn = std::function<std::vector<AppResult<std::string>>(std::span<const snapshots::SnapshotText>)>;

AppResult<std::string> keep_one(const KeepFn& keep, std::string_view file_name, std::string_view text) {
  const snapshots::SnapshotText one{file_name, text, std::nullopt};
  return std::move(keep(std::span(&one, 1)).front());
}

AppResult<ReplaceReport> replace_in(const fs::Folder& book_folder, project::ChapterTexts& texts,
                                    std::string_view query, std::string_view replacement,
                                    const std::optional<SearchOptions>& options,
                                    const std::optional<ReplaceScope>& scope, const KeepFn& backup,
                                    const ReplaceProgress* progress) {
  const fs::Folder* book = &book_folder;
  const SearchOptions opts = options.value_or(SearchOptions{});
  auto matcher = detail::Matcher::build(query, opts);
  if (!matcher) return fail(matcher.error());
  auto proj = project::read_project(*book);
  if (!proj) return fail(proj.error());

  std::optional<std::unordered_set<std::string_view>> only;
  if (scope && scope->kind == ReplaceScope::Kind::Files)
    only.emplace(scope->files.begin(), scope->files.end());

  // Every new text is computed first: a pattern that fails on a later chapter (a match
  // limit) leaves every file as it was. A chapter file named twice in the structure is
  // rewritten once. The chapters with a match are found first, so that a read waiting
  // for this replace learns at once which chapters it will not write.
  const std::vector<std::string> files = list_chapter_files(proj->structure);
  std::vector<Planned> plan;
  std::vector<UnchangedChapter> unchanged;
  std::set<std::string> seen;
  for (const std::string& file : files) {
    if (only && !only->contains(file)) continue;
    auto name = project::chapter_name(*book, file);
    if (!name) {
      // Nothing has been written yet: a structure naming the project's own files changes
      // nothing at all.
      if (!project::is_chapter_file_name(file)) return fail(name.error());
      leave_unchanged(unchanged, file, UnchangedChapter::Reason::Unreadable, name.error());
      continue;
    }
    if (!seen.insert(*name).second) continue;
    auto text = book->read_text(*name, fs::caps::kChapter);
    if (!text) {
      leave_unchanged(unchanged, file, UnchangedChapter::Reason::Unreadable, text.error());
      continue;
    }
    auto found = matcher->finds(*text);
    if (!found) return fail(detail::pattern_error(found.error()));
    if (!*found) continue;
    plan.push_back({file, std::move(*name), std::move(*text), {}, 0, std::nullopt});
  }
  if (progress && progress->planned) {
    std::vector<std::string> names;
    names.reserve(plan.size());
    for (const Planned& p : plan) names.push_back(p.name);
    progress->planned(names);
  }
  for (Planned& p : plan) {
    auto replaced = matcher->replace_all(p.old_text, replacement);
    if (!replaced) return fail(detail::pattern_error(replaced.error()));
    p.new_text = std::move(replaced->text);
    p.count = replaced->count;
  }

  // The chapters are written in batches of a bounded size. In each: the temporary files
  // first, then the old texts kept as snapshots while the temporary files are synced
  // together, then the swaps, then each folder synced once.
  // A chapter is replaced only by a temporary file that is on disk, and only once its old
  // text is kept; one the disk refuses is left as it was and named in the report.
  ReplaceReport report;
  const std::size_t batch = batch_size();
  for (std::size_t from = 0; from < plan.size(); from += batch) {
    const std::span<Planned> part(plan.data() + from, std::min(batch, plan.size() - from));
    std::vector<Planned*> ready;
    for (Planned& p : part) {
      if (p.count == 0) continue;
      // The temporary file is made in the chapter's own folder, opened beneath the book.
      auto w = book->atomic_file(p.name, {.create_parents = false});
      if (w) {
        if (auto a = w->append(p.new_text); !a) w = fail(a.error());
      }
      if (!w) {
        leave_unchanged(unchanged, p.file, UnchangedChapter::Reason::WriteFailed, w.error());
        continue;
      }
      p.temp.emplace(std::move(*w));
      ready.push_back(&p);
    }
    // The names the snapshots go by, alive for as long as the batch.
    std::vector<std::string> names;
    names.reserve(ready.size());
    for (Planned* p : ready) names.push_back(backup_file_name(p->file));
    std::vector<snapshots::SnapshotText> olds;
    olds.reserve(ready.size());
    for (std::size_t i = 0; i < ready.size(); ++i) olds.push_back({names[i], ready[i]->old_text, std::nullopt});
    // The new texts go to the disk while the old ones are kept: neither waits for the other.
    std::vector<fs::AtomicFile*> temps;
    for (Planned* p : ready) temps.push_back(&*p->temp);
    std::future<std::vector<AppResult<void>>> syncing;
    try {
      syncing = std::async(std::launch::async, [&temps] { return fs::sync_together(temps); });
    } catch (const std::system_error&) {
      // No thread to spare: the syncs follow the snapshots instead.
    }
    auto kept = backup(olds);
    auto synced = syncing.valid() ? syncing.get() : fs::sync_together(temps);
    delay_chapter_writes();
    std::vector<std::pair<Planned*, std::optional<std::string>>> swapped;
    std::map<std::string, int> folders;  // each chapter folder, with a descriptor of it
    for (std::size_t i = 0; i < ready.size(); ++i) {
      Planned* p = ready[i];
      if (!kept[i]) {
        // Without a copy of the old text the chapter is not overwritten.
        leave_unchanged(unchanged, p->file, UnchangedChapter::Reason::BackupFailed, kept[i].error());
        p->temp.reset();
        continue;
      }
      if (!synced[i]) {
        leave_unchanged(unchanged, p->file, UnchangedChapter::Reason::WriteFailed, synced[i].error());
        p->temp.reset();
        continue;
      }
      // Swapped in, never renamed over: the text swapped out is the one the replace read,
      // or another program's written since; that one is kept in the history, and the
      // chapter is named in the report.
      auto c = p->temp->commit_exchange(fs::caps::kChapter, fs::FolderSync::ByCaller);
      // The open book's kept text of the chapter is old from here on, whatever the commit did.
      texts.forget(*book, p->name);
      if (!c) {
        leave_unchanged(unchanged, p->file, UnchangedChapter::Reason::WriteFailed, c.error());
        continue;
      }
      folders.try_emplace(stdfs::path(p->name).parent_path().string(), p->temp->folder_fd());
      swapped.emplace_back(p, std::move(*c));
    }
    // The new names last once their folders are synced.
    for (const auto& [folder, fd] : folders)
      if (auto s = fs::sync_folder(fd); !s) return fail(s.error());
    for (auto& [p, out] : swapped) {
      if (out && *out != p->old_text) {
        auto b = keep_one(backup, backup_file_name(p->file), *out);
        ChangedElsewhere other{p->file, std::nullopt, std::nullopt};
        if (b) {
          p->temp->remove_swapped();
          if (!b->empty()) other.stamp = std::move(*b);
        } else {
          // Its text stays at the temporary name beside the chapter.
          other.error = "its text is in " +
                        fs::path_text(book->full((stdfs::path(p->name).parent_path() / p->temp->temp_name()).string())) +
                        " (" + b.error().display() + ")";
        }
        std::fprintf(stderr, "[tamsel] replace found %s changed by another program\n", p->file.c_str());
        report.changed_elsewhere.push_back(std::move(other));
      } else {
        p->temp->remove_swapped();
      }
      ++report.files_changed;
      report.replacements += p->count;
      report.per_file.push_back({p->file, p->count});
    }
    if (progress && progress->written) {
      std::vector<std::string> done;
      done.reserve(part.size());
      for (Planned& p : part) done.push_back(p.name);
      progress->written(done);
    }
    // What the batch held goes before the next one.
    for (Planned& p : part) {
      p.temp.reset();
      std::string().swap(p.old_text);
      std::string().swap(p.new_text);
    }
  }
  report.unchanged = std::move(unchanged);
  return report;
}

AppResult<void> replace_one_in(const fs::Folder& book_folder, project::ChapterTexts& texts, std::string_view file,
                               uint64_t start, uint64_t end, std::string_view expected,
                               std::string_view replacement, const KeepFn& backup) {
  const fs::Folder* book = &book_folder;
  auto name = project::chapter_name(*book, file);
  if (!name) return fail(name.error());
  auto text = book->read_text(*name, fs::caps::kChapter);
  if (!text) return fail(text.error());
  const std::string_view t = *text;
  if (end > t.size())
    return fail(AppError::invalid_argument("match offsets out of range" + std::string(kRerun)));
  if (!unicode::is_char_boundary(t, start) || !unicode::is_char_boundary(t, end))
    return fail(AppError::invalid_argument("invalid match range"));
  if (t.substr(start, end - start) != expected)
    return fail(AppError::invalid_argument("match no longer at this offset" + std::string(kRerun)));
  if (auto b = keep_one(backup, backup_file_name(file), t); !b) return fail(b.error());
  std::string out;
  out.reserve(t.size() - (end - start) + replacement.size());
  out.append(t.substr(0, start));
  out.append(replacement);
  out.append(t.substr(end));
  auto w = book->write_atomic(*name, out, {.create_parents = false});
  texts.forget(*book, *name);
  return w;
}

KeepFn keep_with(const fs::Folder& book, const BackupFn& backup) {
  return [&book, &backup](std::span<const snapshots::SnapshotText> olds) {
    std::vector<AppResult<std::string>> out;
    out.reserve(olds.size());
    for (const auto& o : olds) {
      auto b = backup(book, o.chapter_path, o.text);
      out.push_back(b ? AppResult<std::string>(std::string()) : AppResult<std::string>(fail(b.error())));
    }
    return out;
  };
}

// The backup of a replace on an open book: unthrottled snapshots in its own store, a
// batch at a time, through its folder handle.
KeepFn keep_in_book(book::Book& book) {
  return [&book](std::span<const snapshots::SnapshotText> olds) {
    auto kept = book.snapshot_store.get().take_unthrottled_snapshots(book.folder(), olds);
    if (kept) return std::move(*kept);
    return std::vector<AppResult<std::string>>(olds.size(), AppResult<std::string>(fail(kept.error())));
  };
}

}  // namespace

AppResult<ReplaceReport> replace_project(const fs::Folder& book, std::string_view query,
                                         std::string_view replacement,
                                         const std::optional<SearchOptions>& options,
                                         const std::optional<ReplaceScope>& scope,
                                         const BackupFn& backup) {
  if (query.empty()) return fail(AppError::invalid_argument("query cannot be empty"));
  if (auto m = detail::Matcher::build(query, options.value_or(SearchOptions{})); !m) return fail(m.error());
  // A book not held open is read as it is, nothing kept.
  project::ChapterTexts texts;
  return replace_in(book, texts, query, replacement, options, scope, keep_with(book, backup), nullptr);
}

AppResult<void> replace_one_match(const fs::Folder& book, std::string_view file,
                                  uint64_t start, uint64_t end, std::string_view expected,
                                  std::string_view replacement, const BackupFn& backup) {
  if (end < start) return fail(AppError::invalid_argument("invalid match range"));
  project::ChapterTexts texts;
  return replace_one_in(book, texts, file, start, end, expected, replacement, keep_with(book, backup));
}

AppResult<json::Value> replace_project_command(book::Book& book, const std::string& query,
                                               const std::string& replacement,
                                               const std::optional<SearchOptions>& options,
                                               const std::optional<ReplaceScope>& scope,
                                               const ReplaceProgress* progress) {
  if (query.empty()) return fail(AppError::invalid_argument("query cannot be empty"));
  auto r = replace_in(book.folder(), book.texts(), query, replacement, options, scope, keep_in_book(book),
                      progress);
  if (!r) return fail(r.error());
  return json::encode(*r);
}

AppResult<json::Value> replace_one_match_command(book::Book& book, const std::string& file, uint64_t match_start,
                                                 uint64_t match_end, const std::string& expected,
                                                 const std::string& replacement) {
  if (match_end < match_start) return fail(AppError::invalid_argument("invalid match range"));
  auto r = replace_one_in(book.folder(), book.texts(), file, match_start, match_end, expected, replacement,
                          keep_in_book(book));
  if (!r) return fail(r.error());
  return json::Value();
}

AppResult<json::Value> replace_project_command(const fs::Folder& book,
                                               const std::string& query,
                                               const std::string& replacement,
                                               const std::optional<SearchOptions>& options,
                                               const std::optional<ReplaceScope>& scope,
                                               const BackupFn& backup) {
  auto r = replace_project(book, query, replacement, options, scope, backup);
  if (!r) return fail(r.error());
  return json::encode(*r);
}

AppResult<json::Value> replace_one_match_command(const fs::Folder& book,
                                                 const std::string& file, uint64_t match_start,
                                                 uint64_t match_end, const std::string& expected,
                                                 const std::string& replacement,
                                                 const BackupFn& backup) {
  auto r = replace_one_match(book, file, match_start, match_end, expected, replacement,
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
  if (v->is_string() && v->as_string() == "write_failed") return Reason::WriteFailed;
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
