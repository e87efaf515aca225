// The entity and phrase packets, and the router that picks a packet for each chat
// request: analysis, entity, phrase look-up, broad question, open chapter, and the
// workspace snapshot as the last resort. The analysis packet is in evidence_analysis.cpp,
// the open chapter and the snapshot in evidence_workspace.cpp.
#include "assistant/evidence.h"

#include <algorithm>

#include "assistant/evidence_packet.h"
#include "core/unicode.h"

namespace tamsel::assistant {

using namespace packet;

namespace {

// ---------------------------------------------------------------------------------------
// Entity packet.

constexpr std::array<std::string_view, 17> kEntityTriggerWords = {
    "motivation", "clear", "clarity", "contradict", "contradiction", "continuity",
    "timeline",   "arc",   "payoff",  "setup",      "character",     "place",
    "lore",       "codex", "who is",  "what is",    "where is"};
constexpr std::size_t kEntityMentionCap = 12;

// Character leaves the switch for the final return, which also serves a value outside the
// enumerators. Without a default case, a compiler can warn when a new kind is not handled.
std::string_view entity_intent(codex::CodexKind kind) {
  switch (kind) {
    case codex::CodexKind::Place: return "continuity.place";
    case codex::CodexKind::Lore: return "continuity.lore";
    case codex::CodexKind::Note: return "codex.note";
    case codex::CodexKind::Character: break;
  }
  return "continuity.character";
}

// ---------------------------------------------------------------------------------------
// Phrase look-up.

constexpr std::array<std::string_view, 6> kQuoteWords = {"quote", "exact text", "exact wording",
                                                         "line around", "passage around", "excerpt"};
constexpr std::array<std::string_view, 10> kLookupWords = {"where",   "find",   "search", "mention",
                                                           "mentions", "mentioned", "appears", "appear",
                                                           "occurs",  "occur"};
// Order matters, because the first trigger that gives a phrase wins. "quote around the lamp" must
// meet "quote around " before "quote ", or the phrase would become "around the lamp".
constexpr std::array<std::string_view, 15> kRequestPrefixes = {
    "where did i mention ", "where do i mention ", "where did we mention ", "where do we mention ",
    "show me where ",       "search for ",         "find ",                 "quote around ",
    "quote ",               "exact text around ",  "passage around ",       "excerpt around ",
    "mentioned ",           "mentions ",           "mention "};
// The trailing space keeps whole words intact: "theory" does not start with "the ", nor "another"
// with "an ".
constexpr std::array<std::string_view, 3> kLeadingArticles = {"the ", "a ", "an "};
constexpr std::size_t kPhraseHitCap = 10;

// Replaces the content of one message and leaves its role alone. The facts come first and the
// request follows in its own block, so the model can tell the two apart.
void rewrite(std::vector<ChatInMessage>& messages, std::size_t index, const std::string& packet,
             const std::string& request) {
  messages[index].content = packet + "\n\n<user_request>\n" + request + "\n</user_request>";
}

}  // namespace

// An empty result means the request names no codex entry, and the router goes on to the next
// packet. An error ends the whole request instead.
AppResult<std::optional<EvidencePacket>> build_entity_evidence(const project::BookAt& project_path,
                                                               std::string_view request, const Context& context) {
  auto entries = codex::load_codex_entries(project_path);
  if (!entries) return fail(entries.error());
  auto subject = resolve_subject(request, *entries);
  if (!subject) return Packet{};
  // The loaded list serves to resolve the name. The body, and the entry fields written below, come
  // from this second read by id.
  auto entry = codex::read_codex_entry(project_path, subject->entry.id);
  if (!entry) return fail(entry.error());
  auto book = load_book(project_path);
  if (!book) return fail(book.error());
  const std::vector<FlatChapter>& chapters = book->chapters;
  const std::vector<std::string> terms = entity_search_terms(entry->entry);
  auto patterns = compile_terms(terms);
  if (!patterns) return fail(patterns.error());
  std::vector<MentionHit> hits;
  // Chapter files that cannot be read are collected in the result rather than failing the search;
  // they are listed in the packet and reported in the trace.
  auto unreadable = search_first_term(project_path, chapters, context, *patterns, kEntityMentionCap, hits);
  if (!unreadable) return fail(unreadable.error());
  const TruncatedText body = truncate_chars(entry->body, kEntityBodyMaxChars);
  const codex::CodexEntry& e = entry->entry;

  std::string out = "<tamsel_evidence>\n";
  line(out, 0, "request_intent", entity_intent(e.kind));
  open(out, 0, "resolved_entity:");
  // The matched name may be an alias, so it is passed separately from the entry itself.
  entry_lines(out, 2, e, subject->matched_name);
  open(out, 0, "codex_entry:");
  // Tells the model that the body below was cut at kEntityBodyMaxChars, so that it does not take
  // the text for the whole entry.
  line(out, 2, "truncated", bool_word(body.truncated));
  block(out, 2, "body", body.text);
  open(out, 0, "manuscript_mentions:");
  line(out, 2, "aliases_searched", unicode::join(terms, ", "));
  line(out, 2, "hits_returned", hits.size());
  list_line(out, 2, "unreadable_chapters", unreadable->files);
  hit_list(out, 2, "hits", "mention_", hits);
  close_packet(out, {"Answer from the codex entry and manuscript mentions above.",
                     "Separate evidence from inference.",
                     "If the user's question asks about clarity, motivation, continuity, or payoff, diagnose using concrete excerpts.",
                     "Do not claim you lack access to the entity while resolved_entity is present."});

  std::vector<std::string> trace{"Read " + e.name + " codex entry"};
  if (!hits.empty())
    trace.push_back("Read " + std::to_string(hits.size()) + " mention excerpt" + plural(hits.size(), "s"));
  else
    trace.push_back("Searched " + std::to_string(chapters.size()) + " chapters for aliases");
  unreadable->trace(trace);
  return Packet{EvidencePacket{std::move(out), std::move(trace)}};
}

// Gives no packet when the request has no quote or look-up word, when no phrase can be taken from
// it, or when the phrase is shorter than two characters. These tests come before the book is
// loaded, so other requests cost no file reads here.
AppResult<std::optional<EvidencePacket>> answer_phrase_lookup(const project::BookAt& project_path,
                                                              std::string_view request, const Context& context) {
  const std::string n = normalize_for_match(request);
  const bool quote = contains_any(n, kQuoteWords);
  if (!quote && !contains_any(n, kLookupWords)) return Packet{};
  // A phrase in quotation marks wins over the words after a trigger, since it states exactly what
  // to search for.
  std::optional<std::string> phrase = extract_quoted_phrase(request);
  if (!phrase) phrase = phrase_after_trigger(request, kRequestPrefixes);
  if (!phrase || unicode::char_count(*phrase) < 2) return Packet{};
  auto book = load_book(project_path);
  if (!book) return fail(book.error());
  const std::vector<FlatChapter>& chapters = book->chapters;

  // The phrase is also searched without its leading article: "the red lamp" gives the terms "the
  // red lamp" and "red lamp".
  std::vector<std::string> terms{std::string(unicode::trim(*phrase))};
  const std::string lower = unicode::to_lower(*phrase);
  for (std::string_view article : kLeadingArticles)
    if (lower.starts_with(article)) {
      // The articles are ASCII, so a length matched in the lower-cased copy cuts the phrase as
      // written at the same byte. A phrase that is nothing but the article adds no second term.
      if (lower.size() > article.size()) terms.emplace_back(unicode::trim(std::string_view(*phrase).substr(article.size())));
      break;
    }
  // std::unique drops only neighbouring duplicates, so the sort has to come first. It also sets
  // the order in which the patterns are compiled, by bytes and not by length.
  std::sort(terms.begin(), terms.end());
  terms.erase(std::unique(terms.begin(), terms.end()), terms.end());
  auto patterns = compile_terms(terms);
  if (!patterns) return fail(patterns.error());
  std::vector<MentionHit> hits;
  auto unreadable = search_first_term(project_path, chapters, context, *patterns, kPhraseHitCap, hits);
  if (!unreadable) return fail(unreadable.error());

  std::string out = "<tamsel_evidence>\n";
  // Quote words win when the request holds both kinds: "find the quote about rain" is reported as
  // quote.phrase.
  line(out, 0, "request_intent", quote ? "quote.phrase" : "lookup.phrase");
  line(out, 0, "search_query", *phrase);
  line(out, 0, "total_hits_returned", hits.size());
  open(out, 0, "search_scope:");
  line(out, 2, "chapters_checked", chapters.size());
  list_line(out, 2, "unreadable_chapters", unreadable->files);
  hit_list(out, 0, "hits", "hit_", hits, HitDetail::Column);
  close_packet(out, {"Summarize where the query appears using only these hits.",
                     "Quote only from the provided excerpts.",
                     "If no hits are returned, say Tamsel found no exact matches for the query.",
                     "Use tools only if the user asks for broader semantic interpretation."});

  std::vector<std::string> trace{"Searched " + std::to_string(chapters.size()) + " chapters for \"" + *phrase + "\""};
  if (!hits.empty()) trace.push_back("Read " + std::to_string(hits.size()) + " excerpt" + plural(hits.size(), "s"));
  unreadable->trace(trace);
  return Packet{EvidencePacket{std::move(out), std::move(trace)}};
}

// Tries the packets from the most specific to the most general. At each step an error ends the
// request, a packet ends the search, and an empty result passes control on.
AppResult<std::pair<std::vector<ChatInMessage>, std::vector<std::string>>> prepare_veyra_evidence(
    const project::BookAt& project_path, const std::vector<ChatInMessage>& messages, const Context& context) {
  using Out = std::pair<std::vector<ChatInMessage>, std::vector<std::string>>;
  // The size serves as the mark for "no user message", as no valid index can equal it.
  std::size_t last_user = messages.size();
  // The test reads i before lowering it, so the unsigned index stops at 0 without wrapping: three
  // messages are visited as 2, 1, 0, and an empty list not at all.
  for (std::size_t i = messages.size(); i-- > 0;)
    if (messages[i].role == "user") {
      last_user = i;
      break;
    }
  if (last_user == messages.size()) return Out{clone_chat_messages(messages), {}};
  // A missing context is replaced by a default one, so the code below can dereference ctx without
  // a test.
  const Context ctx = context ? context : Context(VeyraActiveContext{});
  const std::string request = extract_request_text(messages, ctx);

  // Works on a copy, so the caller's messages stay as they were. Only the last user message is
  // rewritten; earlier turns go out without a packet.
  auto finish = [&](EvidencePacket packet) -> Out {
    std::vector<ChatInMessage> out = clone_chat_messages(messages);
    rewrite(out, last_user, packet.packet, request);
    return {std::move(out), std::move(packet.trace)};
  };

  // Goes before the entity step because their words overlap: "clarity", "payoff" and "timeline"
  // are entity triggers too, and would otherwise take an analysis question first.
  auto analysis = prepare_analysis_answer(project_path, request, ctx);
  if (!analysis) return fail(analysis.error());
  if (*analysis) return finish(std::move(**analysis));

  // Naming an entry is not enough to get its packet: the request must also hold a trigger word. A
  // trigger word without a known entry falls through to the phrase look-up.
  if (contains_any(normalize_for_match(request), kEntityTriggerWords)) {
    auto entity = build_entity_evidence(project_path, request, ctx);
    if (!entity) return fail(entity.error());
    if (*entity) return finish(std::move(**entity));
  }

  auto phrase = answer_phrase_lookup(project_path, request, ctx);
  if (!phrase) return fail(phrase.error());
  if (*phrase) return finish(std::move(**phrase));

  // A broad question skips the open chapter, whose text would be too narrow, and goes straight to
  // the snapshot. Other requests get there when no chapter is open.
  if (!is_broad_project_question(request)) {
    auto chapter = build_active_chapter_evidence(project_path, ctx, request);
    if (!chapter) return fail(chapter.error());
    if (*chapter) {
      const std::string title = ctx->activeTitle && !blank(*ctx->activeTitle) ? *ctx->activeTitle : "active chapter";
      EvidencePacket packet = std::move(**chapter);
      // Put at the front because the builder's own trace holds only the line about unreadable
      // files, which has to stay last. Without a usable title it reads "Checked active chapter
      // context".
      packet.trace.insert(packet.trace.begin(), "Checked " + title + " context");
      return finish(std::move(packet));
    }
  }

  // This builder returns a packet and not an optional, so a request that gets this far ends with
  // either a packet or an error.
  auto snapshot = build_workspace_snapshot(project_path, ctx, request);
  if (!snapshot) return fail(snapshot.error());
  return finish(std::move(*snapshot));
}

}  // namespace tamsel::assistant
