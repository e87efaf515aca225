// The analysis packet: a plan, the scoped chapters, the subject and focused excerpts for
// a question of motivation clarity, setup and payoff, motif overuse or timeline
// continuity.
#include <set>

#include "assistant/evidence_packet.h"
#include "core/unicode.h"

namespace tamsel::assistant {

using namespace packet;

namespace {

// ---------------------------------------------------------------------------------------
// Analysis packet.

enum class AnalysisKind { Motivation, SetupPayoff, Motif, Timeline };

// Half of a test: analysis_kind wants a phrase from this list and another from the next one, so a
// common opening such as "why does" is not enough by itself to make a question one of motivation.
constexpr std::array<std::string_view, 6> kMotivationFirst = {
    "motivation clear", "motivation is clear", "motivation unclear", "why they", "why does", "why is"};
constexpr std::array<std::string_view, 6> kMotivationSecond = {"act one", "act 1", "first act",
                                                               "by the end", "antagonist", "protagonist"};
// Setup and payoff has no second list: a single entry found in the request decides the kind,
// unless the motivation pair has matched already.
constexpr std::array<std::string_view, 7> kSetupFirst = {"set up", "setup", "pay off", "payoff",
                                                         "unresolved", "promises", "promise"};
constexpr std::array<std::string_view, 5> kMotifFirst = {"overuse", "overuses", "too much", "repeat",
                                                         "repeats"};
// Words like "repeat" do not say what recurs, so one of these must accompany them before the
// request counts as a motif question.
constexpr std::array<std::string_view, 6> kMotifSecond = {"imagery", "image", "motif", "weather",
                                                          "symbol", "symbolism"};
constexpr std::array<std::string_view, 4> kTimelineFirst = {"timeline", "chronology", "contradict",
                                                            "contradiction"};
constexpr std::array<std::string_view, 5> kTimelineSecond = {"around", "storm", "date", "when", "sequence"};

// The longer marker first, so that "repeats" is not cut after "repeat".
constexpr std::array<std::string_view, 4> kMotifMarkers = {"overuses", "overuse", "repeats", "repeat"};
// phrase_after_trigger tries these in list order, not in the order they stand in the request:
// "around" is looked for first even if "before" comes earlier in the sentence.
constexpr std::array<std::string_view, 4> kTimelineMarkers = {"around", "during", "after", "before"};

// This list and the next three hold words to look for in the chapters; focus_terms adds them. The
// lists above are tested against the request instead.
constexpr std::array<std::string_view, 6> kMotivationTerms = {"motive", "motivation", "wants",
                                                              "needs",  "goal",       "because"};
constexpr std::array<std::string_view, 6> kSetupTerms = {"promise", "vow", "secret", "mystery",
                                                         "unanswered", "foreshadow"};
constexpr std::array<std::string_view, 7> kWeatherTerms = {"weather", "storm", "rain", "wind",
                                                           "fog",     "cloud", "thunder"};
constexpr std::array<std::string_view, 5> kTimelineTerms = {"storm", "morning", "night", "day", "date"};

// These are looked for in the request only. Whether a chapter belongs to act one is decided by
// names_act_one, which has its own phrases.
constexpr std::array<std::string_view, 5> kActOneScope = {"act one", "act 1", "first act", "end of act one",
                                                          "end of act 1"};
constexpr std::array<std::string_view, 4> kThisChapterScope = {"this chapter", "current chapter",
                                                               "this scene", "current scene"};

// The limits fit together: four names, one quoted phrase and the longest word list, the seven
// weather words, make exactly 12 terms. Raising this limit or lengthening that list without
// raising kAnalysisSearchTerms would make focus_terms cut terms.
constexpr std::size_t kAnalysisSubjectTerms = 4;
constexpr std::size_t kAnalysisSearchTerms = 12;
// Counted over the whole packet, not per chapter or per term, so early chapters can use up the
// excerpts before later ones are searched.
constexpr std::size_t kAnalysisExcerptCap = 18;

// Takes the request after normalize_for_match. The order of the tests settles overlaps: a request
// with "why does", "antagonist" and "promise" is a motivation question, because that pair is
// tested before the setup words. With no match the result is empty and no packet is built.
std::optional<AnalysisKind> analysis_kind(std::string_view n) {
  if (contains_any(n, kMotivationFirst) && contains_any(n, kMotivationSecond)) return AnalysisKind::Motivation;
  if (contains_any(n, kSetupFirst)) return AnalysisKind::SetupPayoff;
  if (contains_any(n, kMotifFirst) && contains_any(n, kMotifSecond)) return AnalysisKind::Motif;
  if (contains_any(n, kTimelineFirst) && contains_any(n, kTimelineSecond)) return AnalysisKind::Timeline;
  return std::nullopt;
}

// Both members are views of string literals, so the struct can be copied and kept freely. The
// intent goes into the packet, the plan into the trace.
struct KindTexts {
  std::string_view intent;
  std::string_view plan;
};
KindTexts kind_texts(AnalysisKind k) {
  switch (k) {
    case AnalysisKind::SetupPayoff: return {"continuity.setup_payoff", "setup/payoff audit"};
    case AnalysisKind::Motif: return {"structure.motif_overuse", "motif overuse check"};
    case AnalysisKind::Timeline: return {"continuity.timeline", "timeline continuity check"};
    // Motivation leaves the switch and takes the final return, which also gives the function a
    // result on every path. Without a default label, a compiler that warns about unhandled
    // enumerators can point here when a kind is added.
    case AnalysisKind::Motivation: break;
  }
  return {"continuity.motivation_clarity", "motivation clarity check"};
}

// The scope label is set into the middle of a sentence, so labels must read well there, as "whole
// book" does. The subject is used by the motivation plan alone.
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

// These rules are used only when the subject is not ambiguous; prepare_analysis_answer puts a
// request for clarification in their place otherwise, and adds the common rules in both cases.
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

// Filled in one of four ways by analysis_subject. A resolved entry sets label, matched_name,
// codex_entry and terms; a role without a character sets label, matched_name and terms; a role
// with several sets label, matched_name and candidates; no subject leaves everything empty. So
// codex_entry and candidates are not set together, and write_subject relies on that.
struct AnalysisSubject {
  std::optional<std::string> label;
  std::optional<std::string> matched_name;
  std::optional<codex::CodexEntryFile> codex_entry;
  std::vector<codex::CodexEntry> candidates;
  std::vector<std::string> terms;
};

// The subject: a named entry, else a role ("antagonist", "protagonist"), else none.
AppResult<AnalysisSubject> analysis_subject(const project::BookAt& project_path, std::string_view request,
                                            std::string_view n, const std::vector<codex::CodexEntry>& entries) {
  AnalysisSubject subject;
  // Reads the entry by its id, since the list entry has no use here for its body, which the packet
  // needs. The subject is touched only after the read succeeded.
  auto take_entry = [&](const std::string& id) -> AppResult<void> {
    auto entry = codex::read_codex_entry(project_path, id);
    if (!entry) return fail(entry.error());
    subject.label = entry->entry.name;
    // Label and terms are taken from the entry before the next statement moves it away; the order
    // must stay.
    subject.terms = entity_search_terms(entry->entry);
    subject.codex_entry = std::move(*entry);
    return {};
  };
  // A name in the request outranks a role word: if both occur, the role is not looked at. The raw
  // request is passed because resolve_subject normalizes it itself.
  if (auto match = resolve_subject(request, entries)) {
    if (auto r = take_entry(match->entry.id); !r) return fail(r.error());
    subject.matched_name = match->matched_name;
    return subject;
  }
  std::optional<std::string> role;
  // If a request mentions both roles, the antagonist becomes the subject. The longer word does not
  // contain the shorter, so "protagonist" alone does not trigger the first test.
  if (contains(n, "antagonist")) role = "antagonist";
  else if (contains(n, "protagonist")) role = "protagonist";
  if (!role) return subject;
  std::vector<codex::CodexEntry> candidates = role_candidates(entries, *role);
  // Keeps the word that led to the subject. With exactly one candidate the label then becomes the
  // entry's name, while this stays "antagonist" or "protagonist".
  subject.matched_name = *role;
  if (candidates.size() == 1) {
    if (auto r = take_entry(candidates.front().id); !r) return fail(r.error());
  } else if (candidates.empty()) {
    subject.label = *role;
    // No character carries the role, so the role word itself is searched for in the chapters.
    subject.terms = {*role};
  } else {
    // No terms are set for an ambiguous role: searching for the names of one candidate would
    // favour it. The candidates are listed in the packet instead.
    subject.label = *role;
    subject.candidates = std::move(candidates);
  }
  return subject;
}

// The chapters are indices into the flat chapter list of the book, not copies, and are meaningful
// only with that same list.
struct AnalysisScope {
  std::string label;
  std::vector<std::size_t> chapters;
  bool inferred = false;
};

// Expects at least one chapter; the caller returns early for an empty book. An act-one phrase
// takes precedence over "this chapter" when the request has both.
AnalysisScope analysis_scope(std::string_view n, const std::vector<FlatChapter>& chapters, const Context& context) {
  AnalysisScope scope;
  const auto active = find_active_chapter(chapters, context);
  if (contains_any(n, kActOneScope)) {
    for (std::size_t i = 0; i < chapters.size(); ++i)
      if (names_act_one(chapters[i].part_path)) scope.chapters.push_back(i);
    scope.label = "Act One";
    if (scope.chapters.empty()) {
      // A third, rounded up: 7 chapters give (7 + 2) / 3 = 3, and 10 give 4. It applies when no
      // part path names act one, and the label and the inferred flag tell the reader that the
      // boundary is a guess.
      const std::size_t third = std::max<std::size_t>(1, (chapters.size() + 2) / 3);
      scope.chapters = every_chapter(third);
      scope.label = "first third of the book (inferred Act One)";
      scope.inferred = true;
    }
  } else if (contains_any(n, kThisChapterScope) && active) {
    // Needs an active chapter as well as the phrase. Without one, "this chapter" cannot be
    // resolved and the scope widens to the whole book.
    scope.chapters = {*active};
    scope.label = chapters[*active].title;
  } else {
    scope.chapters = every_chapter(chapters.size());
    scope.label = "whole book";
  }
  return scope;
}

// The focus terms, in byte order: the subject's first names, a quoted phrase and the
// words of the kind of question.
std::vector<std::string> focus_terms(AnalysisKind kind, std::string_view request, std::string_view n,
                                     const AnalysisSubject& subject) {
  // The set drops terms that are equal byte for byte and fixes the order, so the same inputs give
  // the same list whatever order the terms were added in.
  std::set<std::string> focus;
  // The terms of an entry come longest first, so these are its four longest names. A name skipped
  // for being shorter than two characters still uses up one of the four places.
  for (std::size_t i = 0; i < subject.terms.size() && i < kAnalysisSubjectTerms; ++i) {
    const std::string_view t = unicode::trim(subject.terms[i]);
    if (unicode::char_count(t) >= 2) focus.emplace(t);
  }
  if (auto quoted = extract_quoted_phrase(request)) focus.insert(*quoted);
  auto add_all = [&](auto const& list) {
    for (std::string_view t : list) focus.emplace(t);
  };
  switch (kind) {
    case AnalysisKind::Motivation: add_all(kMotivationTerms); break;
    case AnalysisKind::SetupPayoff: add_all(kSetupTerms); break;
    case AnalysisKind::Motif:
      // For weather the fixed list replaces the phrase after the marker. For another motif that
      // phrase is the only term this case adds, so a request with "too much", which is not a
      // marker, may end with no terms at all.
      if (contains(n, "weather") || contains(n, "storm")) add_all(kWeatherTerms);
      else if (auto p = phrase_after_trigger(request, kMotifMarkers)) focus.insert(*p);
      break;
    case AnalysisKind::Timeline:
      if (auto p = phrase_after_trigger(request, kTimelineMarkers)) focus.insert(*p);
      add_all(kTimelineTerms);
      break;
  }
  std::vector<std::string> terms(focus.begin(), focus.end());
  // The cut falls at the end of the byte order, not on the least useful terms. At the present
  // limits the fullest case is 4 + 1 + 7 = 12, so nothing is lost.
  if (terms.size() > kAnalysisSearchTerms) terms.resize(kAnalysisSearchTerms);
  return terms;
}

// Requires texts to run parallel to scope.chapters, with one text for each index in the same
// order.
void write_scope(std::string& out, const AnalysisScope& scope, const std::vector<FlatChapter>& chapters,
                 const std::vector<ChapterText>& texts) {
  open(out, 2, "scope:");
  line(out, 4, "label", scope.label);
  line(out, 4, "inferred", bool_word(scope.inferred));
  open(out, 4, "chapters:");
  for (std::size_t k = 0; k < scope.chapters.size(); ++k) {
    // Two different indices: for a scope of only chapter 4, k is 0, the chapter is chapters[4] and
    // its text is texts[0].
    const FlatChapter& c = chapters[scope.chapters[k]];
    const ChapterText& t = texts[k];
    const search::TextStats stats = search::count_words(t.text);
    chapter_head(out, 6, c);
    list_line(out, 8, "part_path", c.part_path, " / ");
    source_lines(out, 8, "source", t);
    line(out, 8, "words", stats.words);
    line(out, 8, "paragraphs", stats.paragraphs);
    // Blank metadata is left out rather than written as an empty field. The longer fields below
    // are cut to 500 or 700 characters so that a whole-book scope stays readable.
    if (!blank(c.pov)) line(out, 8, "pov", c.pov);
    if (!blank(c.setting)) line(out, 8, "setting", c.setting);
    if (c.story_date && !blank(*c.story_date)) line(out, 8, "story_date", *c.story_date);
    if (!blank(c.timeline)) block(out, 8, "timeline", truncate_chars(c.timeline, 500).text);
    list_line(out, 8, "characters", c.characters);
    list_line(out, 8, "tags", c.tags);
    list_line(out, 8, "threads", c.threads);
    if (!blank(c.purpose)) block(out, 8, "purpose", truncate_chars(c.purpose, 500).text);
    if (!blank(c.synopsis)) block(out, 8, "synopsis", truncate_chars(c.synopsis, 700).text);
  }
}

void write_subject(std::string& out, const AnalysisSubject& subject) {
  open(out, 0, "subject_resolution:");
  line(out, 2, "label", subject.label.value_or("null"));
  if (subject.matched_name) line(out, 2, "matched_name", *subject.matched_name);
  // Candidates are tested first; they are names to ask about, so no entry body is written for
  // them.
  if (!subject.candidates.empty()) {
    open(out, 2, "ambiguity:");
    for (const codex::CodexEntry& c : subject.candidates) {
      line(out, 4, "- id", c.id);
      line(out, 6, "name", c.name);
      list_line(out, 6, "tags", c.tags);
    }
  } else if (subject.codex_entry) {
    const TruncatedText body = truncate_chars(subject.codex_entry->body, kEntityBodyMaxChars);
    open(out, 2, "codex_entry:");
    entry_lines(out, 4, subject.codex_entry->entry);
    // Tells the reader of the packet that the body was cut, so that a missing fact is not taken
    // for an absent one.
    line(out, 4, "body_truncated", bool_word(body.truncated));
    block(out, 4, "body", body.text);
  } else {
    open(out, 2, "codex_entry: null");
  }
}

}  // namespace

AppResult<std::optional<EvidencePacket>> prepare_analysis_answer(const project::BookAt& project_path,
                                                                 std::string_view request, const Context& context) {
  // Keyword tests use the normalized text. The request as written is kept beside it, because
  // quoted and trailing phrases are cut from it.
  const std::string n = normalize_for_match(request);
  const auto kind = analysis_kind(n);
  // An empty packet is not an error: it means that the request is not an analysis question, as
  // opposed to the failures returned further down.
  if (!kind) return Packet{};
  auto book = load_book(project_path);
  if (!book) return fail(book.error());
  const std::vector<FlatChapter>& chapters = book->chapters;
  // This must come before analysis_scope, whose act-one fallback yields at least one chapter even
  // for an empty list.
  if (chapters.empty()) return Packet{};
  auto entries = codex::load_codex_entries(project_path);
  if (!entries) return fail(entries.error());
  auto subject = analysis_subject(project_path, request, n, *entries);
  if (!subject) return fail(subject.error());
  const AnalysisScope scope = analysis_scope(n, chapters, context);
  const std::vector<std::string> terms = focus_terms(*kind, request, n, *subject);
  auto patterns = compile_terms(terms);
  if (!patterns) return fail(patterns.error());

  // Excerpts; each scoped chapter is read once and its text kept for the snapshot.
  std::vector<ChapterText> texts;
  texts.reserve(scope.chapters.size());
  std::vector<MentionHit> hits;
  auto unreadable = scan_chapters(project_path, chapters, scope.chapters, context,
                                  [&](std::size_t i, ChapterText& t) -> AppResult<bool> {
                                    for (const regex::Regex& p : *patterns) {
                                      // search_mentions checks the cap only after adding a hit, so
                                      // calling it with a full list would add a nineteenth. This
                                      // test prevents that, for later terms and for later
                                      // chapters.
                                      if (hits.size() >= kAnalysisExcerptCap) break;
                                      if (auto r = search_mentions(t.text, chapters[i], p, hits, kAnalysisExcerptCap);
                                          !r)
                                        return fail(r.error());
                                    }
                                    // Reached even when the excerpts are full, since write_scope
                                    // needs the text of each scoped chapter. The move must follow
                                    // the searches, which read the same text.
                                    texts.push_back(std::move(t));
                                    return true;
                                  });
  if (!unreadable) return fail(unreadable.error());

  const KindTexts kt = kind_texts(*kind);
  std::string out = "<tamsel_evidence>\n";
  line(out, 0, "request_intent", kt.intent);
  open(out, 0, "mode: prepared_model_answer");
  open(out, 0, "decomposition:");
  // When nothing was resolved, the motivation plan speaks of "the relevant subject". An ambiguous
  // role still has a label, so its plan names the role.
  for (const std::string& step : plan_steps(*kind, subject->label.value_or("the relevant subject"), scope.label))
    open(out, 2, "- " + step);
  open(out, 0, "workspace_snapshot:");
  line(out, 2, "book_title", book->project.title);
  line(out, 2, "chapter_count", chapters.size());
  write_scope(out, scope, chapters, texts);
  write_subject(out, *subject);
  open(out, 0, "evidence_gathered:");
  line(out, 2, "search_terms", terms.empty() ? std::string("[]") : unicode::join(terms, ", "));
  line(out, 2, "excerpts_returned", hits.size());
  hit_list(out, 2, "excerpts", "excerpt_", hits);
  // With several candidates the rules for the kind give way to a demand for one clarifying
  // question; otherwise the model might pick a character and analyse that one.
  std::vector<std::string_view> contract =
      subject->candidates.empty()
          ? contract_lines(*kind)
          : std::vector<std::string_view>{"Ask one specific clarification naming the possible subjects.",
                                          "Do not proceed as if one subject was certain."};
  contract.insert(contract.end(), {"Tamsel evidence is authoritative.",
                                   "Say what was checked before giving the diagnosis.",
                                   "Separate evidence from inference.",
                                   "Do not claim you lack access to chapters, codex entries, or excerpts listed here."});
  close_packet(out, contract);

  // The trace is the short account of the steps taken, kept apart from the packet text. Its
  // entries follow the order of the work: plan, scope, subject, search.
  std::vector<std::string> trace{"Planned " + std::string(kt.plan), "Scoped to " + scope.label};
  if (subject->codex_entry) trace.push_back("Read " + subject->codex_entry->entry.name + " codex entry");
  else if (!subject->candidates.empty())
    trace.push_back("Found " + std::to_string(subject->candidates.size()) + " possible subjects");
  const std::size_t scoped = scope.chapters.size();
  // Three outcomes are told apart: no terms, so only the outlines count as checked; terms with
  // hits; and terms that were searched for without result.
  if (terms.empty())
    trace.push_back("Checked " + std::to_string(scoped) + " chapter outline" + plural(scoped, "s"));
  else if (!hits.empty())
    trace.push_back("Read " + std::to_string(hits.size()) + " focused excerpt" + plural(hits.size(), "s"));
  else
    trace.push_back("Searched " + std::to_string(scoped) + " chapter" + plural(scoped, "s") + " for focus terms");
  unreadable->trace(trace);
  return Packet{EvidencePacket{std::move(out), std::move(trace)}};
}

}  // namespace tamsel::assistant
