// The packets of the open chapter and of the whole workspace: the chapter's text, counts,
// place in the book and neighbours; the book's outline, counts and codex names.
#include "assistant/evidence_packet.h"
#include "core/unicode.h"

namespace tamsel::assistant {

using namespace packet;

namespace {

// Matched as substrings of the normalized request, so entries must be lower case with single
// spaces. A short entry such as "project" also matches inside "projects".
constexpr std::array<std::string_view, 9> kBroadQuestionPhrases = {
    "what is this book about", "what is our book about", "summarize the book", "summarise the book",
    "project", "manuscript", "outline", "where am i", "what am i working on"};
// These match inside longer words too: "unclear" counts through "clear". A hit changes the
// packet's request_intent and adds rules to its contract.
constexpr std::array<std::string_view, 18> kDiagnosisWords = {
    "drag",    "drags", "pacing", "pace",      "tension",  "voice",   "pov",     "scene function", "working",
    "works",   "weak",  "strong", "confusing", "clarity",  "clear",   "diagnose", "analyze",       "analyse"};
constexpr std::size_t kChapterTextMaxChars = 14000;
constexpr std::size_t kSelectionMaxChars = 4000;
constexpr std::size_t kNeighbourSynopsisChars = 800;
constexpr std::size_t kSnapshotOutlineChapters = 60;
constexpr std::size_t kSnapshotSynopsisChars = 450;
constexpr std::size_t kSnapshotNamesPerKind = 40;

// Borrows the chapter and its text by pointer, so the chapter list and the counted texts must
// outlive it and must not be resized while it is in use.
struct NeighborSummary {
  const FlatChapter* chapter;
  search::TextStats stats;
  const ChapterText* text;
};

void write_neighbor_context(std::string& out, std::string_view label, const std::optional<NeighborSummary>& n) {
  // The key is written even without a neighbour, so the first chapter of a book shows "previous:
  // null" instead of a gap.
  if (!n) return line(out, 2, label, "null");
  out += "  ";
  out += label;
  out += ":\n";
  const FlatChapter& c = *n->chapter;
  line(out, 4, "title", c.title);
  line(out, 4, "file", c.file);
  line(out, 4, "words", n->stats.words);
  line(out, 4, "paragraphs", n->stats.paragraphs);
  // A neighbour's source is mentioned only when its file could not be read, which explains the
  // zero counts above it.
  if (n->text->read_error) source_lines(out, 4, "source", *n->text);
  // Notes that are empty or hold nothing but white space leave out their key.
  if (!blank(c.pov)) line(out, 4, "pov", c.pov);
  if (!blank(c.synopsis)) block(out, 4, "synopsis", truncate_chars(c.synopsis, kNeighbourSynopsisChars).text);
}

// Where chapter `p` stands among the book's `n` chapters by its words.
void write_book_comparison(std::string& out, const std::vector<search::TextStats>& stats, std::size_t p,
                           uint64_t n) {
  uint64_t sum = 0;
  for (const search::TextStats& s : stats) sum += s.words;
  const uint64_t words = stats[p].words;
  // Integer division rounded to the nearest by adding half the divisor: 1001 words in 2 chapters
  // give (1001 + 1) / 2 = 501. `n` must not be 0, which holds because the caller has already found
  // chapter `p` in the list.
  const uint64_t average = (sum + n / 2) / n;
  // Signed, because a chapter may be shorter than the average: 800 words against 1000 gives -200,
  // where unsigned subtraction would wrap to a huge number.
  const int64_t delta = static_cast<int64_t>(words) - static_cast<int64_t>(average);
  const uint64_t at_most = static_cast<uint64_t>(
      std::count_if(stats.begin(), stats.end(), [&](const search::TextStats& s) { return s.words <= words; }));
  // The rounded share of chapters with no more words than this one, itself included. Among 100,
  // 200, 300 and 400 words, the 200-word chapter has at_most = 2 and gets (200 + 2) / 4 = 50; the
  // longest chapter gets 100.
  const uint64_t percentile = (100 * at_most + n / 2) / n;
  open(out, 0, "book_comparison:");
  line(out, 2, "chapter_count", n);
  line(out, 2, "average_chapter_words", average);
  line(out, 2, "active_delta_from_average_words", std::to_string(delta));
  line(out, 2, "active_word_percentile", percentile);
}

// The rules the answer about the open chapter keeps to; a diagnosis adds its own.
std::vector<std::string_view> active_chapter_contract(bool diagnosis) {
  std::vector<std::string_view> contract = {
      "Tamsel evidence is authoritative.", "Use exact metrics from this packet when relevant.",
      "Do not say you lack access to this chapter while chapter_text is present."};
  if (diagnosis)
    contract.insert(contract.end(),
                    {"Diagnose the active chapter with concrete examples from chapter_text.",
                     "Use book_comparison and neighbor_context for pacing/structure judgments.",
                     "Separate evidence from inference and suggest specific fixes when useful."});
  // Added after the optional diagnosis rules so that it closes the contract in both cases.
  contract.push_back("For claims outside this packet, use tools or mark them as inference.");
  return contract;
}

// The snapshot's outline: the first chapters with their counts and notes.
void write_outline(std::string& out, const std::vector<FlatChapter>& chapters, const CountedChapters& counted) {
  const std::vector<ChapterText>& texts = counted.texts;
  const std::vector<search::TextStats>& stats = counted.stats;
  open(out, 2, "outline:");
  // Relies on count_chapters having filled texts and stats in step with `chapters`; one index
  // serves all three.
  for (std::size_t i = 0; i < chapters.size() && i < kSnapshotOutlineChapters; ++i) {
    const FlatChapter& c = chapters[i];
    chapter_head(out, 4, c);
    line(out, 6, "status", project::chapter_status_name(c.status));
    list_line(out, 6, "part_path", c.part_path, " / ");
    line(out, 6, "words", stats[i].words);
    line(out, 6, "paragraphs", stats[i].paragraphs);
    // Text read from disk is the normal case and gets no source line; just editor text and read
    // errors are pointed out.
    if (texts[i].from_editor || texts[i].read_error) source_lines(out, 6, "source", texts[i]);
    if (!blank(c.pov)) line(out, 6, "pov", c.pov);
    list_line(out, 6, "characters", c.characters);
    list_line(out, 6, "threads", c.threads);
    if (!blank(c.synopsis)) block(out, 6, "synopsis", truncate_chars(c.synopsis, kSnapshotSynopsisChars).text);
  }
  // Tells the reader of the packet that the outline is cut: a book of 75 chapters lists 60 and
  // reports 15 omitted.
  if (chapters.size() > kSnapshotOutlineChapters)
    line(out, 4, "omitted_chapters", chapters.size() - kSnapshotOutlineChapters);
}

// The snapshot's codex names, the first of each kind.
void write_codex_toc(std::string& out, const std::vector<codex::CodexEntry>& entries) {
  open(out, 0, "codex_toc:");
  if (entries.empty()) {
    open(out, 2, "entries: []");
    return;
  }
  constexpr std::array<std::pair<codex::CodexKind, std::string_view>, 4> kinds = {
      {{codex::CodexKind::Character, "characters"},
       {codex::CodexKind::Place, "places"},
       {codex::CodexKind::Lore, "lore"},
       {codex::CodexKind::Note, "notes"}}};
  for (const auto& [kind, plural_word] : kinds) {
    std::vector<std::string> names;
    for (const codex::CodexEntry& e : entries) {
      if (e.kind != kind) continue;
      // Tested after the kind check, so the limit counts names of this kind and not entries looked
      // at. Each kind starts again with an empty list.
      if (names.size() == kSnapshotNamesPerKind) break;
      // Tags follow the name in brackets, as in "Mara [pilot, exile]"; an entry without tags is
      // its bare name.
      names.push_back(e.tags.empty() ? e.name : e.name + " [" + unicode::join(e.tags, ", ") + "]");
    }
    line(out, 2, plural_word, names.empty() ? std::string("[]") : unicode::join(names, ", "));
  }
}

}  // namespace

bool is_broad_project_question(std::string_view request) {
  // Normalizing first means that capitals and line breaks in the request do not hide a phrase.
  return contains_any(normalize_for_match(request), kBroadQuestionPhrases);
}
bool is_diagnosis_request(std::string_view request) {
  return contains_any(normalize_for_match(request), kDiagnosisWords);
}

AppResult<std::optional<EvidencePacket>> build_active_chapter_evidence(const project::BookAt& project_path,
                                                                       const Context& context,
                                                                       std::string_view request) {
  // An empty packet means that there is no open chapter to describe, which is not an error. This
  // is settled before the project is read.
  if (!context || !context->activeFile) return Packet{};
  auto book = load_book(project_path);
  if (!book) return fail(book.error());
  const std::vector<FlatChapter>& chapters = book->chapters;
  // chapters.size() stands for "not found". The open file must equal a chapter's file exactly; the
  // title is not tried here, unlike in find_active_chapter.
  std::size_t p = chapters.size();
  for (std::size_t i = 0; i < chapters.size(); ++i)
    if (chapters[i].file == *context->activeFile) {
      p = i;
      break;
    }
  if (p == chapters.size()) return Packet{};

  // Every chapter is read once: the open one (the editor's text when there is one), the
  // book comparison and the neighbours all count the same texts.
  const CountedChapters counted = count_chapters(project_path, chapters, context, true);
  const std::vector<ChapterText>& texts = counted.texts;
  const std::vector<search::TextStats>& stats = counted.stats;
  // Returns an optional so that the conditionals below can pair it with nullopt. It does not check
  // `i`; the callers do.
  auto neighbour = [&](std::size_t i) -> std::optional<NeighborSummary> {
    return NeighborSummary{&chapters[i], stats[i], &texts[i]};
  };
  // The test comes before the subtraction because p - 1 would wrap for the first chapter.
  const std::optional<NeighborSummary> previous = p > 0 ? neighbour(p - 1) : std::nullopt;
  const std::optional<NeighborSummary> next = p + 1 < chapters.size() ? neighbour(p + 1) : std::nullopt;

  // The cut affects the quoted text alone; the metrics come from `stats`, counted on the full
  // text. The packet reports the cut in its "truncated" line.
  const TruncatedText chapter_text = truncate_chars(texts[p].text, kChapterTextMaxChars);
  std::optional<TruncatedText> selection;
  // A selection of nothing but white space counts as none, and the packet then has no selection
  // section.
  if (context->selectionText && !blank(*context->selectionText))
    selection = truncate_chars(unicode::trim(*context->selectionText), kSelectionMaxChars);
  // Decides both the intent line and the contract, so the two agree.
  const bool diagnosis = is_diagnosis_request(request);
  const FlatChapter& c = chapters[p];

  std::string out = "<tamsel_evidence>\n";
  line(out, 0, "request_intent", diagnosis ? "analysis.current_chapter" : "active_chapter_context");
  open(out, 0, "active_chapter:");
  line(out, 2, "title", c.title);
  line(out, 2, "file", c.file);
  source_lines(out, 2, "source", texts[p]);
  open(out, 0, "metrics:");
  line(out, 2, "words", stats[p].words);
  line(out, 2, "characters", stats[p].characters);
  line(out, 2, "paragraphs", stats[p].paragraphs);
  line(out, 2, "estimated_reading_minutes", stats[p].estimated_reading_minutes);
  // chapters.size() is at least 1 here because `p` was found, as the division in there requires.
  write_book_comparison(out, stats, p, chapters.size());
  open(out, 0, "neighbor_context:");
  write_neighbor_context(out, "previous", previous);
  write_neighbor_context(out, "next", next);
  if (selection) {
    open(out, 0, "selection:");
    line(out, 2, "truncated", bool_word(selection->truncated));
    block(out, 2, "text", selection->text);
  }
  open(out, 0, "chapter_text:");
  line(out, 2, "truncated", bool_word(chapter_text.truncated));
  block(out, 2, "text", chapter_text.text);
  close_packet(out, active_chapter_contract(diagnosis));

  std::vector<std::string> trace;
  counted.unreadable.trace(trace);
  return Packet{EvidencePacket{std::move(out), std::move(trace)}};
}

AppResult<EvidencePacket> build_workspace_snapshot(const project::BookAt& project_path, const Context& context,
                                                   std::string_view request) {
  auto book = load_book(project_path);
  if (!book) return fail(book.error());
  const std::vector<FlatChapter>& chapters = book->chapters;
  // A codex that fails to load fails the whole snapshot, whereas an unreadable chapter is just
  // noted in the outline and the trace.
  auto entries = codex::load_codex_entries(project_path);
  if (!entries) return fail(entries.error());
  // May be empty: the snapshot is also built with no context or no matching chapter and then says
  // "active_chapter: null".
  const auto active = find_active_chapter(chapters, context);

  // Only the texts' counts are needed; the outline keeps their sources.
  const CountedChapters counted = count_chapters(project_path, chapters, context, false);
  const std::vector<ChapterText>& texts = counted.texts;
  const std::vector<search::TextStats>& stats = counted.stats;
  uint64_t total_words = 0, total_paragraphs = 0;
  for (const search::TextStats& s : stats) {
    total_words += s.words;
    total_paragraphs += s.paragraphs;
  }
  const bool from_editor =
      std::any_of(texts.begin(), texts.end(), [](const ChapterText& t) { return t.from_editor; });
  const uint64_t n = chapters.size();
  // A project without chapters is allowed here, so the division needs the guard. With 3 chapters
  // and 1000 words the average is (1000 + 1) / 3 = 333.
  const uint64_t average = n == 0 ? 0 : (total_words + n / 2) / n;
  uint64_t selection_words = 0;
  // Stays 0 without a real selection; the selection_words line is written either way.
  if (context && context->selectionText && !blank(*context->selectionText))
    selection_words = search::count_words(unicode::trim(*context->selectionText)).words;

  std::string out = "<tamsel_evidence>\n";
  open(out, 0, "request_intent: project_memory");
  open(out, 0, "mode: prepared_model_answer");
  open(out, 0, "workspace_snapshot:");
  line(out, 2, "book_title", book->project.title);
  line(out, 2, "chapter_count", n);
  line(out, 2, "total_words", total_words);
  line(out, 2, "total_paragraphs", total_paragraphs);
  line(out, 2, "average_chapter_words", average);
  open(out, 2, "active_context:");
  if (active) {
    // `active` is a position from 0, while the c.index written below counts from 1.
    const FlatChapter& c = chapters[*active];
    line(out, 4, "active_chapter_index", c.index);
    line(out, 4, "active_chapter_title", c.title);
    line(out, 4, "active_chapter_file", c.file);
    source_lines(out, 4, "active_text_source", texts[*active]);
    line(out, 4, "active_chapter_words", stats[*active].words);
    line(out, 4, "active_chapter_paragraphs", stats[*active].paragraphs);
  } else {
    open(out, 4, "active_chapter: null");
  }
  line(out, 4, "selection_words", selection_words);
  write_outline(out, chapters, counted);
  write_codex_toc(out, *entries);
  close_packet(out, {"Use this snapshot as Tamsel's current project memory.",
                     "Do not claim you lack access to the project outline, chapter metrics, active chapter identity, or codex names listed here.",
                     "If the user asks for exact text, quotations, or details not present in this snapshot, use tools or ask one specific follow-up.",
                     "For broad questions, answer from the snapshot and clearly mark inferences."});

  std::vector<std::string> trace{"Loaded project memory for " + book->project.title};
  if (n > 0) trace.push_back("Checked " + std::to_string(n) + " chapter metric" + plural(n, "s"));
  // The stem "entr" takes "y" for one and "ies" for more.
  if (!entries->empty())
    trace.push_back("Listed " + std::to_string(entries->size()) + " codex entr" + plural(entries->size(), "ies", "y"));
  if (from_editor) trace.push_back("Used unsaved editor text for the active chapter");
  // The kind of question adds this trace line and leaves the packet itself unchanged.
  if (is_broad_project_question(request)) trace.push_back("Prepared broad project context");
  counted.unreadable.trace(trace);
  return EvidencePacket{std::move(out), std::move(trace)};
}

}  // namespace tamsel::assistant
