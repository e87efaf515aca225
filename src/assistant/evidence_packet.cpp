/*
 * Turns a book's chapters into evidence text in two halves that share no state: one reads, the
 * other appends to a string the caller owns. On the reading side, load_book yields the flat
 * chapter list, and both search_first_term and count_chapters walk it through scan_chapters, which
 * hands each text to a callback and gathers the files that failed. A chapter that cannot be read
 * therefore does not end a walk; an error from the callback does. On the writing side, the larger
 * writers are built from line, open and block, and close_packet has to come last because it writes
 * the closing tag.
 */
#include "assistant/evidence_packet.h"

#include <numeric>

#include "core/unicode.h"

namespace tamsel::assistant::packet {

bool blank(std::string_view text) { return unicode::trim(text).empty(); }

std::string plural(std::size_t n, std::string_view many, std::string_view one) {
  return std::string(n == 1 ? one : many);
}

// ---------------------------------------------------------------------------------------
// Reading the chapters.

namespace {
// The load error becomes data here instead of a failure, so callers see an empty text with
// read_error set and from_editor false.
ChapterText read_chapter(const project::BookAt& root, const FlatChapter& chapter, const Context& context) {
  auto loaded = load_chapter_text(root, chapter.file, context);
  if (!loaded) return {{}, false, loaded.error().display()};
  return {std::move(loaded->text), loaded->from_editor, std::nullopt};
}
}  // namespace

void Unreadable::trace(std::vector<std::string>& out) const {
  if (files.empty()) return;
  const std::size_t n = files.size();
  // One file gives "Could not read 1 chapter file", three give "Could not read 3 chapter files".
  out.push_back("Could not read " + std::to_string(n) + " chapter file" + plural(n, "s"));
}

AppResult<BookContents> load_book(const project::BookAt& project_path) {
  auto project = project::read_project_at(project_path);
  if (!project) return fail(project.error());
  // The flat list has to be built before the next line moves the project, and its structure with
  // it, into the result.
  std::vector<FlatChapter> chapters = flatten_chapters(project->structure);
  return BookContents{std::move(*project), std::move(chapters)};
}

AppResult<Unreadable> scan_chapters(const project::BookAt& root, const std::vector<FlatChapter>& chapters,
                                    const std::vector<std::size_t>& order, const Context& context,
                                    const ChapterVisit& visit) {
  Unreadable unreadable;
  // The indices are used unchecked, so each entry of `order` must be below chapters.size().
  for (std::size_t i : order) {
    ChapterText t = read_chapter(root, chapters[i], context);
    // Noted before the visit, so a chapter whose visit stops the walk is still in the list.
    unreadable.note(chapters[i], t);
    auto more = visit(i, t);
    if (!more) return fail(more.error());
    // A stop is a success: the chapters after this one are not read, and the files noted so far
    // are returned.
    if (!*more) break;
  }
  return unreadable;
}

std::vector<std::size_t> every_chapter(std::size_t n) {
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  return order;
}

AppResult<std::vector<regex::Regex>> compile_terms(const std::vector<std::string>& terms) {
  std::vector<regex::Regex> out;
  for (const std::string& t : terms) {
    auto re = mention_pattern(t);
    // One term without a usable pattern fails the whole list, so on success out[i] belongs to
    // terms[i].
    if (!re) return fail(re.error());
    out.push_back(std::move(*re));
  }
  return out;
}

AppResult<Unreadable> search_first_term(const project::BookAt& root, const std::vector<FlatChapter>& chapters,
                                        const Context& context, const std::vector<regex::Regex>& patterns,
                                        std::size_t cap, std::vector<MentionHit>& hits) {
  return scan_chapters(root, chapters, every_chapter(chapters.size()), context,
                       [&](std::size_t i, ChapterText& t) -> AppResult<bool> {
                         for (const regex::Regex& p : patterns) {
                           // `hits` grows across chapters, so a hit from this pattern shows as
                           // growth since `before`, not as a non-empty list.
                           const std::size_t before = hits.size();
                           if (auto r = search_mentions(t.text, chapters[i], p, hits, cap); !r) return fail(r.error());
                           if (hits.size() > before) break;
                         }
                         // The cap covers the whole book: with a cap of 10 and 7 hits so far the
                         // next chapter is read, at 10 the walk ends.
                         return hits.size() < cap;
                       });
}

CountedChapters count_chapters(const project::BookAt& root, const std::vector<FlatChapter>& chapters,
                               const Context& context, bool keep_text) {
  CountedChapters out;
  out.texts.reserve(chapters.size());
  out.stats.reserve(chapters.size());
  // Reading and counting cannot fail: an unreadable file counts as an empty text.
  auto scanned = scan_chapters(root, chapters, every_chapter(chapters.size()), context,
                               [&](std::size_t, ChapterText& t) -> AppResult<bool> {
                                 // One entry goes into `stats` and one into `texts` for each
                                 // chapter, in list order, so the same index fits chapters, stats
                                 // and texts. The count has to come before the text is cleared or
                                 // moved.
                                 out.stats.push_back(search::count_words(t.text));
                                 if (!keep_text) t.text.clear();
                                 out.texts.push_back(std::move(t));
                                 return true;
                               });
  // Read without a check because scan_chapters fails only when its visitor does, and this visitor
  // returns true each time.
  out.unreadable = std::move(*scanned);
  return out;
}

// ---------------------------------------------------------------------------------------
// Writing the notation.

void line(std::string& out, std::size_t indent, std::string_view key, std::string_view value) {
  out.append(indent, ' ');
  out += key;
  out += ": ";
  out += value;
  out += '\n';
}
void line(std::string& out, std::size_t indent, std::string_view key, uint64_t value) {
  line(out, indent, key, std::to_string(value));
}
void list_line(std::string& out, std::size_t indent, std::string_view key, const std::vector<std::string>& items,
               std::string_view separator) {
  if (!items.empty()) line(out, indent, key, unicode::join(items, separator));
}
void open(std::string& out, std::size_t indent, std::string_view text) {
  out.append(indent, ' ');
  out += text;
  out += '\n';
}
void block(std::string& out, std::size_t indent, std::string_view key, std::string_view text) {
  out.append(indent, ' ');
  out += key;
  // The bar announces a multi-line text, which must sit deeper than its key; hence the indent + 2
  // below.
  out += ": |\n";
  write_indented_block(out, text, indent + 2);
}
std::string_view bool_word(bool b) { return b ? "true" : "false"; }

void close_packet(std::string& out, const std::vector<std::string_view>& contract) {
  open(out, 0, "contract:");
  for (std::string_view l : contract) open(out, 2, l);
  // No newline follows the tag, so the packet text ends exactly here.
  out += "</tamsel_evidence>";
}

void source_lines(std::string& out, std::size_t indent, std::string_view key, const ChapterText& t) {
  // Tested first because an unreadable chapter has from_editor false and would otherwise be
  // reported as "disk".
  if (t.read_error) {
    line(out, indent, key, "unreadable");
    line(out, indent, "read_error", *t.read_error);
    return;
  }
  line(out, indent, key, t.from_editor ? "unsaved_editor_buffer" : "disk");
}

void chapter_head(std::string& out, std::size_t indent, const FlatChapter& c) {
  line(out, indent, "- index", c.index);
  line(out, indent + 2, "title", c.title);
  line(out, indent + 2, "file", c.file);
}

void entry_lines(std::string& out, std::size_t indent, const codex::CodexEntry& e,
                 std::optional<std::string_view> matched_name) {
  line(out, indent, "id", e.id);
  line(out, indent, "kind", codex::codex_kind_name(e.kind));
  line(out, indent, "name", e.name);
  if (matched_name) line(out, indent, "matched_name", *matched_name);
  list_line(out, indent, "aliases", e.aliases);
  list_line(out, indent, "tags", e.tags);
}

void hit_list(std::string& out, std::size_t indent, std::string_view key, std::string_view prefix,
              const std::vector<MentionHit>& hits, HitDetail detail) {
  if (hits.empty()) {
    open(out, indent, std::string(key) + ": []");
    return;
  }
  open(out, indent, std::string(key) + ":");
  for (std::size_t i = 0; i < hits.size(); ++i) {
    const MentionHit& h = hits[i];
    // Ids count from 1 in list order: with prefix "m" the third hit is "m3".
    line(out, indent + 2, "- id", std::string(prefix) + std::to_string(i + 1));
    line(out, indent + 4, "chapter", h.chapter_title);
    line(out, indent + 4, "file", h.file);
    line(out, indent + 4, "line", h.line);
    if (detail == HitDetail::Column) {
      // MentionHit counts columns from 0, so a match at the start of a line is written as column
      // 1.
      line(out, indent + 4, "column", h.column + 1);
      block(out, indent + 4, "preview", h.line_text);
    }
    block(out, indent + 4, "excerpt", h.excerpt);
  }
}

}  // namespace tamsel::assistant::packet
