// The evidence packets and the router that picks one for each chat request: analysis,
// entity, phrase look-up, broad question, open chapter, and the workspace snapshot as the
// last resort.
#include "assistant/evidence.h"

#include <algorithm>
#include <array>
#include <set>

#include "core/unicode.h"
#include "search/search.h"

namespace tamsel::assistant {

namespace {

using Context = std::optional<VeyraActiveContext>;
using Packet = std::optional<EvidencePacket>;

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}
template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& parts) {
  return std::any_of(parts.begin(), parts.end(), [&](std::string_view p) { return contains(text, p); });
}
bool blank(std::string_view text) { return unicode::trim(text).empty(); }

using unicode::join;
std::string plural(std::size_t n, std::string_view many, std::string_view one = "") {
  return std::string(n == 1 ? one : many);
}

// One "key: value" line at an indent.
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
// A key that opens a section, or any fixed line.
void open(std::string& out, std::size_t indent, std::string_view text) {
  out.append(indent, ' ');
  out += text;
  out += '\n';
}
// "key: |" and the text as a block two spaces deeper.
void block(std::string& out, std::size_t indent, std::string_view key, std::string_view text) {
  out.append(indent, ' ');
  out += key;
  out += ": |\n";
  write_indented_block(out, text, indent + 2);
}
std::string_view bool_word(bool b) { return b ? "true" : "false"; }

// The hits as a list under `key` at `indent` ("{key}: []" when there are none), each item
// "- id: {prefix}{n}" with chapter, file, line and the excerpt block.
void hit_list(std::string& out, std::size_t indent, std::string_view key, std::string_view prefix,
              const std::vector<MentionHit>& hits) {
  if (hits.empty()) {
    open(out, indent, std::string(key) + ": []");
    return;
  }
  open(out, indent, std::string(key) + ":");
  for (std::size_t i = 0; i < hits.size(); ++i) {
    line(out, indent + 2, "- id", std::string(prefix) + std::to_string(i + 1));
    line(out, indent + 4, "chapter", hits[i].chapter_title);
    line(out, indent + 4, "file", hits[i].file);
    line(out, indent + 4, "line", hits[i].line);
    block(out, indent + 4, "excerpt", hits[i].excerpt);
  }
}

// A chapter's text as a packet uses it: a file that cannot be read counts as empty and
// keeps its error for the packet.
struct ChapterText {
  std::string text;
  bool from_editor = false;
  std::optional<std::string> read_error;
};
ChapterText read_chapter(const std::filesystem::path& root, const FlatChapter& chapter, const Context& context) {
  auto loaded = load_chapter_text(root, chapter.file, context);
  if (!loaded) return {{}, false, loaded.error().display()};
  return {std::move(loaded->text), loaded->from_editor, std::nullopt};
}
// The chapter's source line ("unsaved_editor_buffer" or "disk"), or "unreadable" and the
// read error on the next line.
void source_lines(std::string& out, std::size_t indent, std::string_view key, const ChapterText& t) {
  if (t.read_error) {
    line(out, indent, key, "unreadable");
    line(out, indent, "read_error", *t.read_error);
    return;
  }
  line(out, indent, key, t.from_editor ? "unsaved_editor_buffer" : "disk");
}
std::string unreadable_trace(std::size_t n) {
  return "Could not read " + std::to_string(n) + " chapter file" + plural(n, "s");
}
// The chapter files that could not be read, in reading order.
struct Unreadable {
  std::vector<std::string> files;
  void note(const FlatChapter& c, const ChapterText& t) {
    if (t.read_error) files.push_back(c.file);
  }
  void trace(std::vector<std::string>& out) const {
    if (!files.empty()) out.push_back(unreadable_trace(files.size()));
  }
};

void rewrite(std::vector<ChatInMessage>& messages, std::size_t index, const std::string& packet,
             const std::string& request) {
  messages[index].content = packet + "\n\n<user_request>\n" + request + "\n</user_request>";
}

// ---------------------------------------------------------------------------------------
// Entity packet.

constexpr std::array<std::string_view, 17> kEntityTriggerWords = {
    "motivation", "clear", "clarity", "contradict", "contradiction", "continuity",
    "timeline",   "arc",   "payoff",  "setup",      "character",     "place",
    "lore",       "codex", "who is",  "what is",    "where is"};
constexpr std::size_t kEntityMentionCap = 12;
constexpr std::size_t kEntityBodyMaxChars = 5000;

std::string_view entity_intent(codex::CodexKind kind) {
  switch (kind) {
    case codex::CodexKind::Place: return "continuity.place";
    case codex::CodexKind::Lore: return "continuity.lore";
    case codex::CodexKind::Note: return "codex.note";
    case codex::CodexKind::Character: break;
  }
  return "continuity.character";
}

AppResult<std::vector<regex::Regex>> compile_terms(const std::vector<std::string>& terms) {
  std::vector<regex::Regex> out;
  for (const std::string& t : terms) {
    auto re = mention_pattern(t);
    if (!re) return fail(re.error());
    out.push_back(std::move(*re));
  }
  return out;
}

// Searches the chapters in order until `hits` holds `cap`: in each chapter the terms are
// tried in order and the first that adds a hit ends that chapter's search.
AppResult<void> search_first_term(const std::filesystem::path& root, const std::vector<FlatChapter>& chapters,
                                  const Context& context, const std::vector<regex::Regex>& patterns,
                                  std::size_t cap, std::vector<MentionHit>& hits, Unreadable& unreadable) {
  for (const FlatChapter& c : chapters) {
    const ChapterText t = read_chapter(root, c, context);
    unreadable.note(c, t);
    for (const regex::Regex& p : patterns) {
      const std::size_t before = hits.size();
      if (auto r = search_mentions(t.text, c, p, hits, cap); !r) return fail(r.error());
      if (hits.size() > before) break;
    }
    if (hits.size() >= cap) break;
  }
  return {};
}

// ---------------------------------------------------------------------------------------
// Analysis packet.

enum class AnalysisKind { Motivation, SetupPayoff, Motif, Timeline };

constexpr std::array<std::string_view, 6> kMotivationFirst = {
    "motivation clear", "motivation is clear", "motivation unclear", "why they", "why does", "why is"};
constexpr std::array<std::string_view, 6> kMotivationSecond = {"act one", "act 1", "first act",
                                                               "by the end", "antagonist", "protagonist"};
constexpr std::array<std::string_view, 7> kSetupFirst = {"set up", "setup", "pay off", "payoff",
                                                         "unresolved", "promises", "promise"};
constexpr std::array<std::string_view, 5> kMotifFirst = {"overuse", "overuses", "too much", "repeat",
                                                         "repeats"};
constexpr std::array<std::string_view, 6> kMotifSecond = {"imagery", "image", "motif", "weather",
                                                          "symbol", "symbolism"};
constexpr std::array<std::string_view, 4> kTimelineFirst = {"timeline", "chronology", "contradict",
                                                            "contradiction"};
constexpr std::array<std::string_view, 5> kTimelineSecond = {"around", "storm", "date", "when", "sequence"};

// The longer marker first, so that "repeats" is not cut after "repeat".
constexpr std::array<std::string_view, 4> kMotifMarkers = {"overuses", "overuse", "repeats", "repeat"};
constexpr std::array<std::string_view, 4> kTimelineMarkers = {"around", "during", "after", "before"};

constexpr std::array<std::string_view, 6> kMotivationTerms = {"motive", "motivation", "wants",
                                                              "needs",  "goal",       "because"};
constexpr std::array<std::string_view, 6> kSetupTerms = {"promise", "vow", "secret", "mystery",
                                                         "unanswered", "foreshadow"};
constexpr std::array<std::string_view, 7> kWeatherTerms = {"weather", "storm", "rain", "wind",
                                                           "fog",     "cloud", "thunder"};
constexpr std::array<std::string_view, 5> kTimelineTerms = {"storm", "morning", "night", "day", "date"};

constexpr std::array<std::string_view, 5> kActOneScope = {"act one", "act 1", "first act", "end of act one",
                                                          "end of act 1"};
constexpr std::array<std::string_view, 4> kThisChapterScope = {"this chapter", "current chapter",
                                                               "this scene", "current scene"};

constexpr std::size_t kAnalysisSubjectTerms = 4;
constexpr std::size_t kAnalysisSearchTerms = 12;
constexpr std::size_t kAnalysisExcerptCap = 18;

std::optional<AnalysisKind> analysis_kind(std::string_view n) {
  if (contains_any(n, kMotivationFirst) && contains_any(n, kMotivationSecond)) return AnalysisKind::Motivation;
  if (contains_any(n, kSetupFirst)) return AnalysisKind::SetupPayoff;
  if (contains_any(n, kMotifFirst) && contains_any(n, kMotifSecond)) return AnalysisKind::Motif;
  if (contains_any(n, kTimelineFirst) && contains_any(n, kTimelineSecond)) return AnalysisKind::Timeline;
  return std::nullopt;
}

struct KindTexts {
  std::string_view intent;
  std::string_view plan;
};
KindTexts kind_texts(AnalysisKind k) {
  switch (k) {
    case AnalysisKind::SetupPayoff: return {"continuity.setup_payoff", "setup/payoff audit"};
    case AnalysisKind::Motif: return {"structure.motif_overuse", "motif overuse check"};
    case AnalysisKind::Timeline: return {"continuity.timeline", "timeline continuity check"};
    case AnalysisKind::Motivation: break;
  }
  return {"continuity.motivation_clarity", "motivation clarity check"};
}

std::vector<std::string> plan_steps(AnalysisKind k, const std::string& subject, const std::string& scope) {
  switch (k) {
    case AnalysisKind::SetupPayoff:
      return {"Scan " + scope + " for promises, mysteries, vows, objects, and unresolved questions.",
              "Separate setup from payoff or partial payoff.", "Flag the most important unresolved items with evidence."};
    case AnalysisKind::Motif:
      return {"Search " + scope + " for repeated motif or imagery terms.",
              "Compare recurrence against chapter purpose and scene movement.",
              "Decide whether repetition is intentional patterning or distracting overuse."};
    case AnalysisKind::Timeline:
      return {"Read timeline/story-date metadata across " + scope + ".",
              "Search focused excerpts around the named event or period.",
              "Compare sequence claims and identify contradictions or uncertainty."};
    case AnalysisKind::Motivation: break;
  }
  return {"Resolve who '" + subject + "' refers to, or ask if ambiguous.", "Identify the chapters in " + scope + ".",
          "Find places where motivation, goal, pressure, or causal desire appears.",
          "Decide whether the motivation is explicit, implied, contradictory, or absent by the end of scope."};
}

std::vector<std::string_view> contract_lines(AnalysisKind k) {
  switch (k) {
    case AnalysisKind::SetupPayoff:
      return {"Group findings as paid off, partly paid off, and unresolved.",
              "Use only the scope snapshot and excerpts unless clearly marked as inference.",
              "Suggest the smallest useful follow-up search if evidence is thin."};
    case AnalysisKind::Motif:
      return {"Judge recurrence, not just raw hit count.", "Cite representative examples.",
              "Suggest where to vary, cut, or turn repetition into deliberate patterning."};
    case AnalysisKind::Timeline:
      return {"State each possible contradiction as claim, evidence, and fix.",
              "Use timeline and story-date metadata when present.",
              "Mark uncertainty when excerpts are suggestive but not conclusive."};
    case AnalysisKind::Motivation: break;
  }
  return {"Answer whether motivation is clear by the scoped endpoint.", "Use concrete chapter evidence and codex facts.",
          "Name the strongest missing or implied causal beat.", "Offer 2-3 targeted revision options if clarity is weak."};
}

struct AnalysisSubject {
  std::optional<std::string> label;
  std::optional<std::string> matched_name;
  std::optional<codex::CodexEntryFile> codex_entry;
  std::vector<codex::CodexEntry> candidates;
  std::vector<std::string> terms;
};

struct AnalysisScope {
  std::string label;
  std::vector<std::size_t> chapters;
  bool inferred = false;
};

// ---------------------------------------------------------------------------------------
// Phrase look-up.

constexpr std::array<std::string_view, 6> kQuoteWords = {"quote", "exact text", "exact wording",
                                                         "line around", "passage around", "excerpt"};
constexpr std::array<std::string_view, 10> kLookupWords = {"where",   "find",   "search", "mention",
                                                           "mentions", "mentioned", "appears", "appear",
                                                           "occurs",  "occur"};
constexpr std::array<std::string_view, 15> kRequestPrefixes = {
    "where did i mention ", "where do i mention ", "where did we mention ", "where do we mention ",
    "show me where ",       "search for ",         "find ",                 "quote around ",
    "quote ",               "exact text around ",  "passage around ",       "excerpt around ",
    "mentioned ",           "mentions ",           "mention "};
constexpr std::array<std::string_view, 3> kLeadingArticles = {"the ", "a ", "an "};
constexpr std::size_t kPhraseHitCap = 10;

// ---------------------------------------------------------------------------------------
// Open chapter and snapshot.

constexpr std::array<std::string_view, 9> kBroadQuestionPhrases = {
    "what is this book about", "what is our book about", "summarize the book", "summarise the book",
    "project", "manuscript", "outline", "where am i", "what am i working on"};
constexpr std::array<std::string_view, 18> kDiagnosisWords = {
    "drag",    "drags", "pacing", "pace",      "tension",  "voice",   "pov",     "scene function", "working",
    "works",   "weak",  "strong", "confusing", "clarity",  "clear",   "diagnose", "analyze",       "analyse"};
constexpr std::size_t kChapterTextMaxChars = 14000;
constexpr std::size_t kSelectionMaxChars = 4000;
constexpr std::size_t kNeighbourSynopsisChars = 800;
constexpr std::size_t kSnapshotOutlineChapters = 60;
constexpr std::size_t kSnapshotSynopsisChars = 450;
constexpr std::size_t kSnapshotNamesPerKind = 40;

struct NeighborSummary {
  const FlatChapter* chapter;
  search::TextStats stats;
  ChapterText text;
};

void write_neighbor_context(std::string& out, std::string_view label, const std::optional<NeighborSummary>& n) {
  if (!n) return line(out, 2, label, "null");
  out += "  ";
  out += label;
  out += ":\n";
  const FlatChapter& c = *n->chapter;
  line(out, 4, "title", c.title);
  line(out, 4, "file", c.file);
  line(out, 4, "words", n->stats.words);
  line(out, 4, "paragraphs", n->stats.paragraphs);
  if (n->text.read_error) source_lines(out, 4, "source", n->text);
  if (!blank(c.pov)) line(out, 4, "pov", c.pov);
  if (!blank(c.synopsis)) block(out, 4, "synopsis", truncate_chars(c.synopsis, kNeighbourSynopsisChars).text);
}

}  // namespace

// ---------------------------------------------------------------------------------------

bool is_broad_project_question(std::string_view request) {
  return contains_any(normalize_for_match(request), kBroadQuestionPhrases);
}
bool is_diagnosis_request(std::string_view request) {
  return contains_any(normalize_for_match(request), kDiagnosisWords);
}

AppResult<std::optional<EvidencePacket>> build_entity_evidence(const std::string& project_path,
                                                               std::string_view request, const Context& context) {
  auto entries = codex::load_codex_entries(project_path);
  if (!entries) return fail(entries.error());
  auto subject = resolve_subject(request, *entries);
  if (!subject) return Packet{};
  auto entry = codex::read_codex_entry(project_path, subject->entry.id);
  if (!entry) return fail(entry.error());
  auto project = project::read_project(project_path);
  if (!project) return fail(project.error());
  const std::vector<FlatChapter> chapters = flatten_chapters(project->structure);
  const std::vector<std::string> terms = entity_search_terms(entry->entry);
  auto patterns = compile_terms(terms);
  if (!patterns) return fail(patterns.error());
  std::vector<MentionHit> hits;
  Unreadable unreadable;
  if (auto r = search_first_term(project_path, chapters, context, *patterns, kEntityMentionCap, hits, unreadable); !r)
    return fail(r.error());
  const TruncatedText body = truncate_chars(entry->body, kEntityBodyMaxChars);
  const codex::CodexEntry& e = entry->entry;

  std::string out = "<tamsel_evidence>\n";
  line(out, 0, "request_intent", entity_intent(e.kind));
  open(out, 0, "resolved_entity:");
  line(out, 2, "id", e.id);
  line(out, 2, "kind", codex::codex_kind_name(e.kind));
  line(out, 2, "name", e.name);
  line(out, 2, "matched_name", subject->matched_name);
  if (!e.aliases.empty()) line(out, 2, "aliases", join(e.aliases, ", "));
  if (!e.tags.empty()) line(out, 2, "tags", join(e.tags, ", "));
  open(out, 0, "codex_entry:");
  line(out, 2, "truncated", bool_word(body.truncated));
  block(out, 2, "body", body.text);
  open(out, 0, "manuscript_mentions:");
  line(out, 2, "aliases_searched", join(terms, ", "));
  line(out, 2, "hits_returned", hits.size());
  if (!unreadable.files.empty()) line(out, 2, "unreadable_chapters", join(unreadable.files, ", "));
  hit_list(out, 2, "hits", "mention_", hits);
  open(out, 0, "contract:");
  open(out, 2, "Answer from the codex entry and manuscript mentions above.");
  open(out, 2, "Separate evidence from inference.");
  open(out, 2, "If the user's question asks about clarity, motivation, continuity, or payoff, diagnose using concrete excerpts.");
  open(out, 2, "Do not claim you lack access to the entity while resolved_entity is present.");
  out += "</tamsel_evidence>";

  std::vector<std::string> trace{"Read " + e.name + " codex entry"};
  if (!hits.empty())
    trace.push_back("Read " + std::to_string(hits.size()) + " mention excerpt" + plural(hits.size(), "s"));
  else
    trace.push_back("Searched " + std::to_string(chapters.size()) + " chapters for aliases");
  unreadable.trace(trace);
  return Packet{EvidencePacket{std::move(out), std::move(trace)}};
}

AppResult<std::optional<EvidencePacket>> prepare_analysis_answer(const std::string& project_path,
                                                                 std::string_view request, const Context& context) {
  const std::string n = normalize_for_match(request);
  const auto kind = analysis_kind(n);
  if (!kind) return Packet{};
  auto project = project::read_project(project_path);
  if (!project) return fail(project.error());
  const std::vector<FlatChapter> chapters = flatten_chapters(project->structure);
  if (chapters.empty()) return Packet{};
  auto entries = codex::load_codex_entries(project_path);
  if (!entries) return fail(entries.error());

  // Subject: a named entry, else a role, else none.
  AnalysisSubject subject;
  if (auto match = resolve_subject(request, *entries)) {
    auto entry = codex::read_codex_entry(project_path, match->entry.id);
    if (!entry) return fail(entry.error());
    subject.label = entry->entry.name;
    subject.matched_name = match->matched_name;
    subject.terms = entity_search_terms(entry->entry);
    subject.codex_entry = std::move(*entry);
  } else {
    std::optional<std::string> role;
    if (contains(n, "antagonist")) role = "antagonist";
    else if (contains(n, "protagonist")) role = "protagonist";
    if (role) {
      std::vector<codex::CodexEntry> candidates = role_candidates(*entries, *role);
      subject.matched_name = *role;
      if (candidates.size() == 1) {
        auto entry = codex::read_codex_entry(project_path, candidates.front().id);
        if (!entry) return fail(entry.error());
        subject.label = entry->entry.name;
        subject.terms = entity_search_terms(entry->entry);
        subject.codex_entry = std::move(*entry);
      } else if (candidates.empty()) {
        subject.label = *role;
        subject.terms = {*role};
      } else {
        subject.label = *role;
        subject.candidates = std::move(candidates);
      }
    }
  }

  // Scope.
  AnalysisScope scope;
  const auto active = find_active_chapter(chapters, context);
  if (contains_any(n, kActOneScope)) {
    for (std::size_t i = 0; i < chapters.size(); ++i)
      if (names_act_one(chapters[i].part_path)) scope.chapters.push_back(i);
    scope.label = "Act One";
    if (scope.chapters.empty()) {
      const std::size_t third = std::max<std::size_t>(1, (chapters.size() + 2) / 3);
      for (std::size_t i = 0; i < third; ++i) scope.chapters.push_back(i);
      scope.label = "first third of the book (inferred Act One)";
      scope.inferred = true;
    }
  } else if (contains_any(n, kThisChapterScope) && active) {
    scope.chapters = {*active};
    scope.label = chapters[*active].title;
  } else {
    for (std::size_t i = 0; i < chapters.size(); ++i) scope.chapters.push_back(i);
    scope.label = "whole book";
  }

  // Focus terms, in byte order.
  std::set<std::string> focus;
  for (std::size_t i = 0; i < subject.terms.size() && i < kAnalysisSubjectTerms; ++i) {
    const std::string_view t = unicode::trim(subject.terms[i]);
    if (unicode::char_count(t) >= 2) focus.emplace(t);
  }
  if (auto quoted = extract_quoted_phrase(request)) focus.insert(*quoted);
  auto add_all = [&](auto const& list) {
    for (std::string_view t : list) focus.emplace(t);
  };
  switch (*kind) {
    case AnalysisKind::Motivation: add_all(kMotivationTerms); break;
    case AnalysisKind::SetupPayoff: add_all(kSetupTerms); break;
    case AnalysisKind::Motif:
      if (contains(n, "weather") || contains(n, "storm")) add_all(kWeatherTerms);
      else if (auto p = phrase_after_trigger(request, kMotifMarkers)) focus.insert(*p);
      break;
    case AnalysisKind::Timeline:
      if (auto p = phrase_after_trigger(request, kTimelineMarkers)) focus.insert(*p);
      add_all(kTimelineTerms);
      break;
  }
  std::vector<std::string> terms(focus.begin(), focus.end());
  if (terms.size() > kAnalysisSearchTerms) terms.resize(kAnalysisSearchTerms);
  auto patterns = compile_terms(terms);
  if (!patterns) return fail(patterns.error());

  // Excerpts; each scoped chapter is read once and its text kept for the snapshot.
  const std::filesystem::path root(project_path);
  std::vector<ChapterText> texts;
  texts.reserve(scope.chapters.size());
  std::vector<MentionHit> hits;
  Unreadable unreadable;
  for (std::size_t i : scope.chapters) {
    texts.push_back(read_chapter(root, chapters[i], context));
    unreadable.note(chapters[i], texts.back());
    for (const regex::Regex& p : *patterns) {
      if (hits.size() >= kAnalysisExcerptCap) break;
      if (auto r = search_mentions(texts.back().text, chapters[i], p, hits, kAnalysisExcerptCap); !r)
        return fail(r.error());
    }
  }

  const KindTexts kt = kind_texts(*kind);
  std::string out = "<tamsel_evidence>\n";
  line(out, 0, "request_intent", kt.intent);
  open(out, 0, "mode: prepared_model_answer");
  open(out, 0, "decomposition:");
  for (const std::string& step : plan_steps(*kind, subject.label.value_or("the relevant subject"), scope.label))
    open(out, 2, "- " + step);
  open(out, 0, "workspace_snapshot:");
  line(out, 2, "book_title", project->title);
  line(out, 2, "chapter_count", chapters.size());
  open(out, 2, "scope:");
  line(out, 4, "label", scope.label);
  line(out, 4, "inferred", bool_word(scope.inferred));
  open(out, 4, "chapters:");
  for (std::size_t k = 0; k < scope.chapters.size(); ++k) {
    const FlatChapter& c = chapters[scope.chapters[k]];
    const ChapterText& t = texts[k];
    const search::TextStats stats = search::count_words(t.text);
    line(out, 6, "- index", c.index);
    line(out, 8, "title", c.title);
    line(out, 8, "file", c.file);
    if (!c.part_path.empty()) line(out, 8, "part_path", join(c.part_path, " / "));
    source_lines(out, 8, "source", t);
    line(out, 8, "words", stats.words);
    line(out, 8, "paragraphs", stats.paragraphs);
    if (!blank(c.pov)) line(out, 8, "pov", c.pov);
    if (!blank(c.setting)) line(out, 8, "setting", c.setting);
    if (c.story_date && !blank(*c.story_date)) line(out, 8, "story_date", *c.story_date);
    if (!blank(c.timeline)) block(out, 8, "timeline", truncate_chars(c.timeline, 500).text);
    if (!c.characters.empty()) line(out, 8, "characters", join(c.characters, ", "));
    if (!c.tags.empty()) line(out, 8, "tags", join(c.tags, ", "));
    if (!c.threads.empty()) line(out, 8, "threads", join(c.threads, ", "));
    if (!blank(c.purpose)) block(out, 8, "purpose", truncate_chars(c.purpose, 500).text);
    if (!blank(c.synopsis)) block(out, 8, "synopsis", truncate_chars(c.synopsis, 700).text);
  }
  open(out, 0, "subject_resolution:");
  line(out, 2, "label", subject.label.value_or("null"));
  if (subject.matched_name) line(out, 2, "matched_name", *subject.matched_name);
  if (!subject.candidates.empty()) {
    open(out, 2, "ambiguity:");
    for (const codex::CodexEntry& c : subject.candidates) {
      line(out, 4, "- id", c.id);
      line(out, 6, "name", c.name);
      if (!c.tags.empty()) line(out, 6, "tags", join(c.tags, ", "));
    }
  } else if (subject.codex_entry) {
    const codex::CodexEntry& e = subject.codex_entry->entry;
    const TruncatedText body = truncate_chars(subject.codex_entry->body, kEntityBodyMaxChars);
    open(out, 2, "codex_entry:");
    line(out, 4, "id", e.id);
    line(out, 4, "kind", codex::codex_kind_name(e.kind));
    line(out, 4, "name", e.name);
    if (!e.aliases.empty()) line(out, 4, "aliases", join(e.aliases, ", "));
    if (!e.tags.empty()) line(out, 4, "tags", join(e.tags, ", "));
    line(out, 4, "body_truncated", bool_word(body.truncated));
    block(out, 4, "body", body.text);
  } else {
    open(out, 2, "codex_entry: null");
  }
  open(out, 0, "evidence_gathered:");
  line(out, 2, "search_terms", terms.empty() ? std::string("[]") : join(terms, ", "));
  line(out, 2, "excerpts_returned", hits.size());
  hit_list(out, 2, "excerpts", "excerpt_", hits);
  open(out, 0, "contract:");
  if (!subject.candidates.empty()) {
    open(out, 2, "Ask one specific clarification naming the possible subjects.");
    open(out, 2, "Do not proceed as if one subject was certain.");
  } else {
    for (std::string_view l : contract_lines(*kind)) open(out, 2, l);
  }
  open(out, 2, "Tamsel evidence is authoritative.");
  open(out, 2, "Say what was checked before giving the diagnosis.");
  open(out, 2, "Separate evidence from inference.");
  open(out, 2, "Do not claim you lack access to chapters, codex entries, or excerpts listed here.");
  out += "</tamsel_evidence>";

  std::vector<std::string> trace{"Planned " + std::string(kt.plan), "Scoped to " + scope.label};
  if (subject.codex_entry) trace.push_back("Read " + subject.codex_entry->entry.name + " codex entry");
  else if (!subject.candidates.empty())
    trace.push_back("Found " + std::to_string(subject.candidates.size()) + " possible subjects");
  const std::size_t scoped = scope.chapters.size();
  if (terms.empty())
    trace.push_back("Checked " + std::to_string(scoped) + " chapter outline" + plural(scoped, "s"));
  else if (!hits.empty())
    trace.push_back("Read " + std::to_string(hits.size()) + " focused excerpt" + plural(hits.size(), "s"));
  else
    trace.push_back("Searched " + std::to_string(scoped) + " chapter" + plural(scoped, "s") + " for focus terms");
  unreadable.trace(trace);
  return Packet{EvidencePacket{std::move(out), std::move(trace)}};
}

AppResult<std::optional<EvidencePacket>> answer_phrase_lookup(const std::string& project_path,
                                                              std::string_view request, const Context& context) {
  const std::string n = normalize_for_match(request);
  const bool quote = contains_any(n, kQuoteWords);
  if (!quote && !contains_any(n, kLookupWords)) return Packet{};
  std::optional<std::string> phrase = extract_quoted_phrase(request);
  if (!phrase) phrase = phrase_after_trigger(request, kRequestPrefixes);
  if (!phrase || unicode::char_count(*phrase) < 2) return Packet{};
  auto project = project::read_project(project_path);
  if (!project) return fail(project.error());
  const std::vector<FlatChapter> chapters = flatten_chapters(project->structure);

  std::vector<std::string> terms{std::string(unicode::trim(*phrase))};
  const std::string lower = unicode::to_lower(*phrase);
  for (std::string_view article : kLeadingArticles)
    if (lower.starts_with(article)) {
      if (lower.size() > article.size()) terms.emplace_back(unicode::trim(std::string_view(*phrase).substr(article.size())));
      break;
    }
  std::sort(terms.begin(), terms.end());
  terms.erase(std::unique(terms.begin(), terms.end()), terms.end());
  auto patterns = compile_terms(terms);
  if (!patterns) return fail(patterns.error());
  std::vector<MentionHit> hits;
  Unreadable unreadable;
  if (auto r = search_first_term(project_path, chapters, context, *patterns, kPhraseHitCap, hits, unreadable); !r)
    return fail(r.error());

  std::string out = "<tamsel_evidence>\n";
  line(out, 0, "request_intent", quote ? "quote.phrase" : "lookup.phrase");
  line(out, 0, "search_query", *phrase);
  line(out, 0, "total_hits_returned", hits.size());
  open(out, 0, "search_scope:");
  line(out, 2, "chapters_checked", chapters.size());
  if (!unreadable.files.empty()) line(out, 2, "unreadable_chapters", join(unreadable.files, ", "));
  if (hits.empty()) {
    open(out, 0, "hits: []");
  } else {
    open(out, 0, "hits:");
    for (std::size_t i = 0; i < hits.size(); ++i) {
      line(out, 2, "- id", "hit_" + std::to_string(i + 1));
      line(out, 4, "chapter", hits[i].chapter_title);
      line(out, 4, "file", hits[i].file);
      line(out, 4, "line", hits[i].line);
      line(out, 4, "column", hits[i].column + 1);
      block(out, 4, "preview", hits[i].line_text);
      block(out, 4, "excerpt", hits[i].excerpt);
    }
  }
  open(out, 0, "contract:");
  open(out, 2, "Summarize where the query appears using only these hits.");
  open(out, 2, "Quote only from the provided excerpts.");
  open(out, 2, "If no hits are returned, say Tamsel found no exact matches for the query.");
  open(out, 2, "Use tools only if the user asks for broader semantic interpretation.");
  out += "</tamsel_evidence>";

  std::vector<std::string> trace{"Searched " + std::to_string(chapters.size()) + " chapters for \"" + *phrase + "\""};
  if (!hits.empty()) trace.push_back("Read " + std::to_string(hits.size()) + " excerpt" + plural(hits.size(), "s"));
  unreadable.trace(trace);
  return Packet{EvidencePacket{std::move(out), std::move(trace)}};
}

AppResult<std::optional<EvidencePacket>> build_active_chapter_evidence(const std::string& project_path,
                                                                       const Context& context,
                                                                       std::string_view request) {
  if (!context || !context->activeFile) return Packet{};
  auto project = project::read_project(project_path);
  if (!project) return fail(project.error());
  const std::vector<FlatChapter> chapters = flatten_chapters(project->structure);
  std::size_t p = chapters.size();
  for (std::size_t i = 0; i < chapters.size(); ++i)
    if (chapters[i].file == *context->activeFile) {
      p = i;
      break;
    }
  if (p == chapters.size()) return Packet{};

  // Every chapter is read once: the open one (the editor's text when there is one), the
  // book comparison and the neighbours all count the same texts.
  const std::filesystem::path root(project_path);
  std::vector<ChapterText> texts;
  std::vector<search::TextStats> stats;
  texts.reserve(chapters.size());
  stats.reserve(chapters.size());
  Unreadable unreadable;
  uint64_t sum = 0;
  for (const FlatChapter& c : chapters) {
    texts.push_back(read_chapter(root, c, context));
    unreadable.note(c, texts.back());
    stats.push_back(search::count_words(texts.back().text));
    sum += stats.back().words;
  }
  const uint64_t n = chapters.size();
  const uint64_t words = stats[p].words;
  const uint64_t average = (sum + n / 2) / n;
  const int64_t delta = static_cast<int64_t>(words) - static_cast<int64_t>(average);
  const uint64_t at_most = static_cast<uint64_t>(
      std::count_if(stats.begin(), stats.end(), [&](const search::TextStats& s) { return s.words <= words; }));
  const uint64_t percentile = (100 * at_most + n / 2) / n;
  auto neighbour = [&](std::size_t i) -> std::optional<NeighborSummary> {
    return NeighborSummary{&chapters[i], stats[i], texts[i]};
  };
  const std::optional<NeighborSummary> previous = p > 0 ? neighbour(p - 1) : std::nullopt;
  const std::optional<NeighborSummary> next = p + 1 < chapters.size() ? neighbour(p + 1) : std::nullopt;

  const TruncatedText chapter_text = truncate_chars(texts[p].text, kChapterTextMaxChars);
  std::optional<TruncatedText> selection;
  if (context->selectionText && !blank(*context->selectionText))
    selection = truncate_chars(unicode::trim(*context->selectionText), kSelectionMaxChars);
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
  open(out, 0, "book_comparison:");
  line(out, 2, "chapter_count", n);
  line(out, 2, "average_chapter_words", average);
  line(out, 2, "active_delta_from_average_words", std::to_string(delta));
  line(out, 2, "active_word_percentile", percentile);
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
  open(out, 0, "contract:");
  open(out, 2, "Tamsel evidence is authoritative.");
  open(out, 2, "Use exact metrics from this packet when relevant.");
  open(out, 2, "Do not say you lack access to this chapter while chapter_text is present.");
  if (diagnosis) {
    open(out, 2, "Diagnose the active chapter with concrete examples from chapter_text.");
    open(out, 2, "Use book_comparison and neighbor_context for pacing/structure judgments.");
    open(out, 2, "Separate evidence from inference and suggest specific fixes when useful.");
  }
  open(out, 2, "For claims outside this packet, use tools or mark them as inference.");
  out += "</tamsel_evidence>";

  std::vector<std::string> trace;
  unreadable.trace(trace);
  return Packet{EvidencePacket{std::move(out), std::move(trace)}};
}

AppResult<EvidencePacket> build_workspace_snapshot(const std::string& project_path, const Context& context,
                                                   std::string_view request) {
  auto project = project::read_project(project_path);
  if (!project) return fail(project.error());
  const std::vector<FlatChapter> chapters = flatten_chapters(project->structure);
  auto entries = codex::load_codex_entries(project_path);
  if (!entries) return fail(entries.error());
  const auto active = find_active_chapter(chapters, context);

  const std::filesystem::path root(project_path);
  std::vector<ChapterText> texts;
  std::vector<search::TextStats> stats;
  texts.reserve(chapters.size());
  stats.reserve(chapters.size());
  Unreadable unreadable;
  uint64_t total_words = 0, total_paragraphs = 0;
  bool from_editor = false;
  for (const FlatChapter& c : chapters) {
    texts.push_back(read_chapter(root, c, context));
    unreadable.note(c, texts.back());
    // Only the text itself is needed for the counts; the outline keeps its source.
    stats.push_back(search::count_words(texts.back().text));
    texts.back().text.clear();
    total_words += stats.back().words;
    total_paragraphs += stats.back().paragraphs;
    from_editor = from_editor || texts.back().from_editor;
  }
  const uint64_t n = chapters.size();
  const uint64_t average = n == 0 ? 0 : (total_words + n / 2) / n;
  uint64_t selection_words = 0;
  if (context && context->selectionText && !blank(*context->selectionText))
    selection_words = search::count_words(unicode::trim(*context->selectionText)).words;

  std::string out = "<tamsel_evidence>\n";
  open(out, 0, "request_intent: project_memory");
  open(out, 0, "mode: prepared_model_answer");
  open(out, 0, "workspace_snapshot:");
  line(out, 2, "book_title", project->title);
  line(out, 2, "chapter_count", n);
  line(out, 2, "total_words", total_words);
  line(out, 2, "total_paragraphs", total_paragraphs);
  line(out, 2, "average_chapter_words", average);
  open(out, 2, "active_context:");
  if (active) {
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
  open(out, 2, "outline:");
  for (std::size_t i = 0; i < chapters.size() && i < kSnapshotOutlineChapters; ++i) {
    const FlatChapter& c = chapters[i];
    line(out, 4, "- index", c.index);
    line(out, 6, "title", c.title);
    line(out, 6, "file", c.file);
    line(out, 6, "status", project::chapter_status_name(c.status));
    if (!c.part_path.empty()) line(out, 6, "part_path", join(c.part_path, " / "));
    line(out, 6, "words", stats[i].words);
    line(out, 6, "paragraphs", stats[i].paragraphs);
    if (texts[i].from_editor || texts[i].read_error) source_lines(out, 6, "source", texts[i]);
    if (!blank(c.pov)) line(out, 6, "pov", c.pov);
    if (!c.characters.empty()) line(out, 6, "characters", join(c.characters, ", "));
    if (!c.threads.empty()) line(out, 6, "threads", join(c.threads, ", "));
    if (!blank(c.synopsis)) block(out, 6, "synopsis", truncate_chars(c.synopsis, kSnapshotSynopsisChars).text);
  }
  if (chapters.size() > kSnapshotOutlineChapters)
    line(out, 4, "omitted_chapters", chapters.size() - kSnapshotOutlineChapters);
  open(out, 0, "codex_toc:");
  if (entries->empty()) {
    open(out, 2, "entries: []");
  } else {
    constexpr std::array<std::pair<codex::CodexKind, std::string_view>, 4> kinds = {
        {{codex::CodexKind::Character, "characters"},
         {codex::CodexKind::Place, "places"},
         {codex::CodexKind::Lore, "lore"},
         {codex::CodexKind::Note, "notes"}}};
    for (const auto& [kind, plural_word] : kinds) {
      std::vector<std::string> names;
      for (const codex::CodexEntry& e : *entries) {
        if (e.kind != kind) continue;
        if (names.size() == kSnapshotNamesPerKind) break;
        names.push_back(e.tags.empty() ? e.name : e.name + " [" + join(e.tags, ", ") + "]");
      }
      line(out, 2, plural_word, names.empty() ? std::string("[]") : join(names, ", "));
    }
  }
  open(out, 0, "contract:");
  open(out, 2, "Use this snapshot as Tamsel's current project memory.");
  open(out, 2, "Do not claim you lack access to the project outline, chapter metrics, active chapter identity, or codex names listed here.");
  open(out, 2, "If the user asks for exact text, quotations, or details not present in this snapshot, use tools or ask one specific follow-up.");
  open(out, 2, "For broad questions, answer from the snapshot and clearly mark inferences.");
  out += "</tamsel_evidence>";

  std::vector<std::string> trace{"Loaded project memory for " + project->title};
  if (n > 0) trace.push_back("Checked " + std::to_string(n) + " chapter metric" + plural(n, "s"));
  if (!entries->empty())
    trace.push_back("Listed " + std::to_string(entries->size()) + " codex entr" + plural(entries->size(), "ies", "y"));
  if (from_editor) trace.push_back("Used unsaved editor text for the active chapter");
  if (is_broad_project_question(request)) trace.push_back("Prepared broad project context");
  unreadable.trace(trace);
  return EvidencePacket{std::move(out), std::move(trace)};
}

AppResult<std::pair<std::vector<ChatInMessage>, std::vector<std::string>>> prepare_veyra_evidence(
    const std::string& project_path, const std::vector<ChatInMessage>& messages, const Context& context) {
  using Out = std::pair<std::vector<ChatInMessage>, std::vector<std::string>>;
  std::size_t last_user = messages.size();
  for (std::size_t i = messages.size(); i-- > 0;)
    if (messages[i].role == "user") {
      last_user = i;
      break;
    }
  if (last_user == messages.size()) return Out{clone_chat_messages(messages), {}};
  const Context ctx = context ? context : Context(VeyraActiveContext{});
  const std::string request = extract_request_text(messages, ctx);

  auto finish = [&](EvidencePacket packet) -> Out {
    std::vector<ChatInMessage> out = clone_chat_messages(messages);
    rewrite(out, last_user, packet.packet, request);
    return {std::move(out), std::move(packet.trace)};
  };

  auto analysis = prepare_analysis_answer(project_path, request, ctx);
  if (!analysis) return fail(analysis.error());
  if (*analysis) return finish(std::move(**analysis));

  if (contains_any(normalize_for_match(request), kEntityTriggerWords)) {
    auto entity = build_entity_evidence(project_path, request, ctx);
    if (!entity) return fail(entity.error());
    if (*entity) return finish(std::move(**entity));
  }

  auto phrase = answer_phrase_lookup(project_path, request, ctx);
  if (!phrase) return fail(phrase.error());
  if (*phrase) return finish(std::move(**phrase));

  if (!is_broad_project_question(request)) {
    auto chapter = build_active_chapter_evidence(project_path, ctx, request);
    if (!chapter) return fail(chapter.error());
    if (*chapter) {
      const std::string title = ctx->activeTitle && !blank(*ctx->activeTitle) ? *ctx->activeTitle : "active chapter";
      EvidencePacket packet = std::move(**chapter);
      packet.trace.insert(packet.trace.begin(), "Checked " + title + " context");
      return finish(std::move(packet));
    }
  }

  auto snapshot = build_workspace_snapshot(project_path, ctx, request);
  if (!snapshot) return fail(snapshot.error());
  return finish(std::move(*snapshot));
}

}  // namespace tamsel::assistant
