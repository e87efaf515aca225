/*
 * Reads chapters, caches their digests, builds the outline texts for prompts and turns proposed
 * threads into suggestions saved in the project. Chapter files are reached through an opened book
 * folder and one shared opener, so listing and reading accept the same kinds of file. Digests are
 * stored under a name derived from the chapter's path, and a missing or unreadable entry simply
 * counts as a miss. The outline builders walk the structure in order and advance a counter owned
 * by the caller, which numbers the chapters. Suggestions are filtered first, against the names the
 * caller passes in, and then replace the chapter's earlier list in one project change.
 */
#include "extract_runs/thread_pass.h"
#include "core/unique_fd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <mutex>

#include "codex/codex.h"
#include "core/folder.h"
#include "core/fs.h"
#include "core/json.h"
#include "core/unicode.h"
#include "project/structure_walk.h"

namespace tamsel::json {
// These specialisations must come before the first code that encodes or parses a digest, and this
// one before ChapterDigest, whose candidate_threads are made of it. The quoted names are the keys
// in the cache files, so renaming one changes how existing entries are read.
template <>
struct Record<extract::CandidateThread> {
  using T = extract::CandidateThread;
  static constexpr std::string_view name = "CandidateThread";
  static constexpr bool allow_seq = false;
  static constexpr auto fields = std::tuple{field("name", &T::name), field("note", &T::note)};
};
template <>
struct Record<extract::ChapterDigest> {
  using T = extract::ChapterDigest;
  static constexpr std::string_view name = "ChapterDigest";
  static constexpr bool allow_seq = false;
  static constexpr auto fields = std::tuple{
      required("file", &T::file),           field("content_hash", &T::content_hash),
      field("synopsis", &T::synopsis),      field("entities", &T::entities),
      field("places", &T::places),          field("candidate_threads", &T::candidate_threads),
      field("setups", &T::setups)};
};
}  // namespace tamsel::json

namespace tamsel::extract_runs {
namespace {

using project::StructureNode;

using unicode::join;

// Pads to at least two digits and never cuts: 7 gives "07", 12 gives "12" and 100 gives "100".
std::string two_digits(uint64_t n) { return n < 10 ? "0" + std::to_string(n) : std::to_string(n); }

// The pieces both outline lines share: number, quoted title, POV and threads.
std::string line_head(uint64_t n, const project::ChapterNode& c) {
  std::string out = "Ch " + two_digits(n) + " \"" + c.title + "\"";
  // A blank POV or an empty thread list drops its whole piece, dash included. With both present a
  // line reads: Ch 03 "The Gate" — POV: Mara — threads: Exile, Debt.
  if (std::string_view pov = unicode::trim(c.pov); !pov.empty()) out += " \u2014 POV: " + std::string(pov);
  if (!c.threads.empty()) out += " \u2014 threads: " + join(c.threads, ", ");
  return out;
}

// Passing npos as the limit leaves only the white space collapsing, with no cut.
std::string collapse(std::string_view s) { return extract::collapse_and_cut(s, std::string::npos); }

}  // namespace

// --- Chapters ----------------------------------------------------------------------------

namespace {

// Opens a chapter file beneath the book for reading without blocking (a FIFO named as a
// chapter must not hang a run); anything but a regular file is unreadable.
UniqueFd open_chapter(const ::tamsel::fs::Folder& book, std::string_view file) {
  // A refused name, a failed open and a wrong file type all come back as an empty descriptor,
  // which is the one thing callers test.
  auto name = project::chapter_name(book, file);
  if (!name) return UniqueFd();
  // O_NOCTTY keeps a terminal device named as a chapter from becoming the controlling terminal of
  // the process.
  auto opened = book.open_at(*name, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (!opened) return UniqueFd();
  UniqueFd fd(*opened);
  struct stat st;
  // The type is checked on the open descriptor and not on the path, so the file tested is the very
  // one that is read later.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return UniqueFd();
  // Non-blocking mode was needed only for the open, so it is taken off again before reading. A
  // failure to do so is ignored.
  int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) (void)::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

bool chapter_has_text_in(const ::tamsel::fs::Folder& book, std::string_view file) {
  UniqueFd fd = open_chapter(book, file);
  if (!fd) return false;
  char buf[8192];
  bool found = false;
  // Reads in blocks and stops at the first byte that counts, so a long chapter usually costs one
  // read. End of file and a read error both end the loop with nothing found.
  while (!found) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      char c = buf[i];
      // This is a test on bytes, so any non-ASCII byte counts as text. A listed chapter can
      // therefore still be turned down by read_chapter_text, which also demands valid UTF-8.
      if (c != '\t' && c != '\n' && c != '\f' && c != '\r' && c != ' ') {
        found = true;
        break;
      }
    }
  }
  return found;
}

}  // namespace

bool chapter_has_text(const project::BookAt& project, std::string_view file) {
  auto book = project.open();
  // A book that cannot be opened answers false, just like a blank chapter.
  return book && chapter_has_text_in(*book, file);
}

AppResult<std::vector<ChapterRef>> list_nonempty_chapters(const project::BookAt& project) {
  auto p = project::read_project_at(project);
  if (!p) return fail(p.error());
  auto book = project.open();
  if (!book) return fail(book.error());
  std::vector<ChapterRef> out;
  project::for_each_chapter(p->structure, [&](const project::ChapterNode& c) {
    // A chapter whose file is missing or unreadable is left out silently. Only a failure to read
    // the project or open the book fails the listing.
    if (chapter_has_text_in(*book, c.file)) out.push_back({c.file, c.title});
  });
  return out;
}

std::optional<extract::ChapterText> read_chapter_text(const project::BookAt& project, const ChapterRef& ref) {
  auto book = project.open();
  if (!book) return std::nullopt;
  UniqueFd fd = open_chapter(*book, ref.file);
  if (!fd) return std::nullopt;
  auto text = ::tamsel::fs::read_descriptor(fd.get(), book->full(ref.file), ::tamsel::fs::caps::kChapter);
  // The encoding is checked before trimming, so the trim only ever sees valid UTF-8.
  if (!text || !unicode::is_valid_utf8(*text) || unicode::trim(*text).empty()) return std::nullopt;
  return extract::ChapterText{ref.file, ref.title, std::move(*text)};
}

// --- Digest cache ----------------------------------------------------------------------

fs::path digests_dir(const fs::path& project) { return project / ".tamsel" / "digests"; }

// Lowercases ASCII letters, keeps digits and turns each other code point into one dash, so "Part
// 1/Ch-02.md" becomes "part-1-ch-02-md.json". Different paths can share a name, as "a b.md" and
// "a-b.md" do, so the name alone does not prove an entry fits; digest_chapter compares the content
// hash.
std::string digest_file_name(std::string_view chapter_file) {
  std::string name;
  for (auto c : unicode::code_points(chapter_file)) {
    char32_t cp = c.cp;
    if (cp >= 'A' && cp <= 'Z')
      name += static_cast<char>(cp + 32);
    else if ((cp >= 'a' && cp <= 'z') || (cp >= '0' && cp <= '9'))
      name += static_cast<char>(cp);
    else
      name += '-';
  }
  // Trims the outer dashes: in "-ab-" the first kept index is 1 and the last is 2, so two
  // characters stay. A name of dashes alone would give npos, and the check turns it into an empty
  // stem.
  std::size_t b = name.find_first_not_of('-');
  name = b == std::string::npos ? std::string() : name.substr(b, name.find_last_not_of('-') - b + 1);
  return name + ".json";
}

fs::path digest_path(const fs::path& project, std::string_view chapter_file) {
  return digests_dir(project) / digest_file_name(chapter_file);
}

std::string serialize_digest(const extract::ChapterDigest& d) {
  return json::write(json::encode(d), json::kPrettyOrdered);
}

std::optional<extract::ChapterDigest> parse_digest_file(std::string_view text) {
  auto r = json::from_text<extract::ChapterDigest>(text);
  if (!r) return std::nullopt;
  return std::move(*r);
}

std::optional<extract::ChapterDigest> load_chapter_digest(const project::BookAt& project, std::string_view chapter_file) {
  // The cache is only read from a real folder of the project, and never through a link.
  auto dir = project::open_data_folder(project, "digests", ::tamsel::fs::Create::No);
  // Two layers are tested, the result and the value within it. As with an unreadable or unparsable
  // file, the caller sees no digest and asks the model.
  if (!dir || !*dir) return std::nullopt;
  auto text = (*dir)->read_text(digest_file_name(chapter_file), ::tamsel::fs::caps::kDigest);
  if (!text) return std::nullopt;
  return parse_digest_file(*text);
}

void store_chapter_digest(const project::BookAt& project, const extract::ChapterDigest& d) {
  // A link in place of the hidden folder or of the cache folder refuses the write (the
  // cache is only an optimisation, so the run goes on without it).
  auto dir = project::open_data_folder(project, "digests", ::tamsel::fs::Create::Yes);
  if (!dir || !*dir) return;
  (void)(*dir)->write_atomic(digest_file_name(d.file), serialize_digest(d), {.create_parents = false});
}

// --- Thread names ----------------------------------------------------------------------

AppResult<std::set<std::string>> collect_used_thread_names(const project::BookAt& project) {
  auto p = project::read_project_at(project);
  if (!p) return fail(p.error());
  std::set<std::string> names;
  // Defined threads and names used in chapters go through the same trim, so a name that differs
  // only in outer spaces is kept once. Blank names are skipped.
  auto add = [&](std::string_view s) {
    std::string_view t = unicode::trim(s);
    if (!t.empty()) names.emplace(t);
  };
  for (const auto& def : p->threads) add(def.name);
  project::for_each_chapter(p->structure, [&](const project::ChapterNode& c) {
    for (const auto& t : c.threads) add(t);
  });
  return names;
}

AppResult<std::set<std::string>> chapter_thread_names(const project::BookAt& project, std::string_view file) {
  auto p = project::read_project_at(project);
  if (!p) return fail(p.error());
  std::set<std::string> names;
  bool found = false;
  project::for_each_chapter(p->structure, [&](const project::ChapterNode& c) {
    // The walk cannot be stopped from the callback, so the flag makes later chapters do nothing
    // and the first match wins. An unknown file gives an empty set and not an error.
    if (found || c.file != file) return;
    found = true;
    for (const auto& t : c.threads) names.emplace(unicode::trim(t));
  });
  return names;
}

// --- Outline texts -----------------------------------------------------------------------

void build_outline_text(const std::vector<StructureNode>& nodes, const DigestTable& digests,
                        std::vector<std::string>& full, std::vector<std::string>& brief,
                        uint64_t& counter) {
  project::for_each_chapter(nodes, [&](const project::ChapterNode& c) {
    // Counts before use, so a caller starting at 0 gets chapter 1 first, and a further call with
    // the same counter carries on the numbering. Both lists gain one line per chapter and so stay
    // aligned by index.
    ++counter;
    std::string head = line_head(counter, c);
    std::string summary;
    if (auto it = digests.find(c.file); it != digests.end()) {
      const auto& d = it->second;
      std::string s(unicode::trim(d.synopsis));
      std::vector<std::string> arcs;
      for (const auto& t : d.candidate_threads)
        if (!t.name.empty()) arcs.push_back(t.name);
      // The space is added only after a synopsis. "Mara flees." with the candidates Exile and Debt
      // gives "Mara flees. [arcs: Exile, Debt]"; without a synopsis the bracket stands alone.
      if (!arcs.empty()) s += (s.empty() ? "" : " ") + std::string("[arcs: ") + join(arcs, ", ") + "]";
      if (!unicode::trim(s).empty()) summary = std::move(s);
    }
    // The project's own synopsis serves when there is no digest, or when the digest has neither a
    // synopsis nor a named thread.
    if (summary.empty()) summary = collapse(c.synopsis);
    std::string line = head;
    // The limit covers the synopsis and the arcs together, so a long synopsis can push the arcs
    // out of the line.
    if (!summary.empty()) line += " \u2014 " + std::string(unicode::truncate_chars(summary, 220));
    full.push_back(std::move(line));
    brief.push_back(std::move(head));
  });
}

// Follows the numbering and pairing of build_outline_text but uses no digests: the summary is the
// project's synopsis alone, cut at 180 characters.
void threads_outline_lines(const std::vector<StructureNode>& nodes, std::vector<std::string>& full,
                           std::vector<std::string>& brief, uint64_t& counter) {
  project::for_each_chapter(nodes, [&](const project::ChapterNode& c) {
    ++counter;
    std::string head = line_head(counter, c);
    std::string line = head;
    if (!unicode::trim(c.synopsis).empty())
      line += " \u2014 " + std::string(unicode::truncate_chars(collapse(c.synopsis), 180));
    full.push_back(std::move(line));
    brief.push_back(std::move(head));
  });
}

std::string codex_names_block(const project::BookAt& project) {
  auto entries = codex::load_codex_entries(project);
  // A codex that fails to load is treated like an empty one, so the prompt goes without names and
  // the run does not fail.
  if (!entries || entries->empty()) return "";
  std::vector<std::string> by_kind[4];
  for (const auto& e : *entries) {
    std::string item = e.name;
    if (!e.aliases.empty()) {
      item += " (aka ";
      for (std::size_t i = 0; i < e.aliases.size(); ++i) {
        if (i) item += ", ";
        item += "\"" + e.aliases[i] + "\"";
      }
      item += ")";
    }
    // The kind is used directly as an index, so its values must stay within 0 to 3 and in the
    // order of kLabels. A new kind needs the array, the labels and the loop bound below to grow
    // together.
    by_kind[static_cast<int>(e.kind)].push_back(std::move(item));
  }
  static constexpr std::string_view kLabels[4] = {"Characters", "Places", "Lore", "Notes"};
  std::vector<std::string> lines;
  for (int k = 0; k < 4; ++k)
    if (!by_kind[k].empty()) lines.push_back(std::string(kLabels[k]) + ": " + join(by_kind[k], ", "));
  return join(lines, "\n");
}

AppResult<extract::ThreadPromptContext> threads_outline(const project::BookAt& project, uint64_t chapter_count) {
  auto p = project::read_project_at(project);
  if (!p) return fail(p.error());
  std::vector<std::string> full, brief;
  uint64_t counter = 0;
  threads_outline_lines(p->structure, full, brief, counter);
  // The fields are filled by position: full outline, brief outline, codex names, count. The count
  // is the caller's and is not checked against the chapters numbered here.
  return extract::ThreadPromptContext{join(full, "\n"), join(brief, "\n"), codex_names_block(project), chapter_count};
}

// --- Suggestions -------------------------------------------------------------------------

std::vector<project::ThreadSuggestion> filter_thread_suggestions(
    const std::vector<extract::AiThreadItem>& items, const std::set<std::string>& chapter_names) {
  std::vector<project::ThreadSuggestion> out;
  std::set<std::string> accepted;
  for (const auto& item : items) {
    // The name is collapsed and cut before the comparisons, so they test the exact text that would
    // be stored. They are case-sensitive.
    std::string name = extract::collapse_and_cut(item.name, 80);
    if (name.empty() || chapter_names.contains(name)) continue;
    // NaN must be dropped before the clamp, which would let it through. It would then also pass
    // the threshold, because NaN < 0.55 is false.
    if (!item.confidence || std::isnan(*item.confidence)) continue;
    // Out-of-range values are pulled in, not refused: 1.7 counts as 1.0 and is kept, -0.2 becomes
    // 0 and falls below the threshold. Exactly 0.55f is kept.
    float c = std::clamp(*item.confidence, 0.0f, 1.0f);
    if (c < 0.55f) continue;
    // A name is recorded only once its confidence has passed, so a weak first copy at 0.3 does not
    // block a later one at 0.8. Among passing copies the first wins. The insert copies the name,
    // which is moved away on the next line.
    if (!accepted.insert(name).second) continue;
    out.push_back({std::move(name), extract::collapse_and_cut(item.evidence, 280),
                   extract::collapse_and_cut(item.description, 200), c});
    // The limit follows the order of the reply, not confidence: a fifth passing item is lost even
    // if it scores highest.
    if (out.size() == kMaxSuggestions) break;
  }
  return out;
}

bool set_chapter_suggestions(std::vector<StructureNode>& nodes, std::string_view file,
                             const std::vector<project::ThreadSuggestion>& suggestions) {
  project::ChapterNode* chapter = project::find_chapter(nodes, file);
  if (!chapter) return false;
  // Replaces the earlier list and does not add to it, so an empty vector clears the chapter's
  // suggestions.
  chapter->thread_suggestions = suggestions;
  return true;
}

AppResult<void> store_thread_suggestions(const project::BookAt& project, std::string_view file,
                                         const std::vector<project::ThreadSuggestion>& suggestions) {
  auto written = project::modify_project_at(project, [&](project::Project& p) -> AppResult<bool> {
    // The chapter is looked up within the project change itself, so one that has gone since the
    // run listed it is reported as not found.
    if (!set_chapter_suggestions(p.structure, file, suggestions))
      return fail(AppError::chapter_not_found(std::string(file)));
    return true;
  });
  if (!written) return fail(written.error());
  return {};
}

}  // namespace tamsel::extract_runs
