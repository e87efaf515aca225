// Evidence packets: before a chat request reaches the model, one packet of facts from the
// open project (a codex entry and its mentions, an analysis plan with excerpts, the hits
// of a phrase, the open chapter, or a snapshot of the whole workspace) is put in front of
// the author's words in the last user message.
//
// A packet is plain text between "<tamsel_evidence>" and "</tamsel_evidence>" in an
// indentation-based key/value notation; it is read by the model only, never parsed back.
// Everything here only reads: project.json, chapter files and codex entries are read
// afresh on every call, without the project lock.
//
// A chapter file that cannot be read (missing, unreadable, not UTF-8, or named outside the
// project) does not end a packet: it counts as an empty text, its source is written as
// "unreadable" followed by its "read_error", and the trace ends with
// "Could not read {n} chapter file{s}".
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "assistant/assistant.h"
#include "codex/codex.h"
#include "core/regex.h"

namespace tamsel::assistant {

// ---------------------------------------------------------------------------------------
// Shared helpers.

inline constexpr std::size_t MENTION_LINE_CHARS = 240;

struct SubjectMatch {
  codex::CodexEntry entry;
  std::string matched_name;  // the name or alias that matched, as stored
  bool operator==(const SubjectMatch&) const = default;
};

struct MentionHit {
  std::string chapter_title;
  std::string file;
  std::string line_text;  // the matched line without its ending, cut to 240 characters
  std::string excerpt;    // the lines around the match, "{n}: {line}" each
  uint64_t line = 0;      // from 1
  uint64_t column = 0;    // byte offset in the line, from 0
  bool operator==(const MentionHit&) const = default;
};

struct TruncatedText {
  std::string text;
  bool truncated = false;
};

// A packet with the trace lines that tell the author what was checked.
struct EvidencePacket {
  std::string packet;
  std::vector<std::string> trace;
};

// A codex entry's name, then its aliases in stored order.
std::vector<std::string> subject_name_candidates(const codex::CodexEntry& entry);
// Whether a candidate name occurs in an already normalized request: at least 2 bytes once
// normalized; a name with a space as a plain substring, any other as a whole word (the
// characters just before and after are no word characters, or the text ends there).
bool name_matches_request(std::string_view normalized_request, std::string_view candidate);
// Over every entry's candidates in order: the matching candidate with the most bytes as
// stored, a later one winning a tie.
std::optional<SubjectMatch> best_subject_match(const std::vector<codex::CodexEntry>& entries,
                                               std::string_view normalized_request);
// The codex entry a request names, if any.
std::optional<SubjectMatch> resolve_subject(std::string_view request,
                                            const std::vector<codex::CodexEntry>& entries);
// The terms to search the manuscript for: name and aliases without blanks, longest first,
// a term dropped when it normalizes like the one kept before it.
std::vector<std::string> entity_search_terms(const codex::CodexEntry& entry);
// Character entries whose normalized name, an alias or a tag contains the role word.
std::vector<codex::CodexEntry> role_candidates(const std::vector<codex::CodexEntry>& entries,
                                               std::string_view role);
// Whether a text of the list (a chapter's part path) names the first act.
bool names_act_one(const std::vector<std::string>& texts);
// The phrase after the first trigger word that gives one (see strip_scope_suffix). The
// trigger is found in the lower-cased request; the phrase is taken from the request as
// written, and a trigger whose end does not fall on a character boundary of the request
// is passed over.
std::optional<std::string> phrase_after_trigger(std::string_view request,
                                                std::span<const std::string_view> triggers);
// A text cleaned as a search phrase: trimmed, quotes and , . : ; ? taken off both ends, a
// final scope (" in the book", ...) cut; none unless 1 to 10 words remain.
std::optional<std::string> strip_scope_suffix(std::string_view text);
// The first text of 2 to 120 characters between straight or curly quotes, cleaned.
std::optional<std::string> extract_quoted_phrase(std::string_view text);

// The first `max` characters without trailing white space, or the text itself.
TruncatedText truncate_chars(std::string_view text, std::size_t max);
// Appends each line of `text` after `indent` spaces; an empty text appends nothing.
void write_indented_block(std::string& out, std::string_view text, std::size_t indent);

// The search pattern of a term: the escaped term, without regard to case.
// InvalidArgument "invalid retrieval pattern: {}" when it does not compile.
AppResult<regex::Regex> mention_pattern(std::string_view term);
// Appends the matches of `term` in `text` to `hits` until they hold `cap`.
AppResult<void> search_mentions(std::string_view text, const FlatChapter& chapter,
                                std::string_view term, std::vector<MentionHit>& hits,
                                std::size_t cap);
// The same with a compiled pattern (searching many chapters for one term).
AppResult<void> search_mentions(std::string_view text, const FlatChapter& chapter,
                                const regex::Regex& pattern, std::vector<MentionHit>& hits,
                                std::size_t cap);

// ---------------------------------------------------------------------------------------
// Packets.

bool is_broad_project_question(std::string_view request);
bool is_diagnosis_request(std::string_view request);

// The analysis packet (motivation clarity, setup and payoff, motif overuse, timeline
// continuity), or none when the request is no such question or the book has no chapter.
AppResult<std::optional<EvidencePacket>> prepare_analysis_answer(
    const project::BookAt& project_path, std::string_view request, const std::optional<VeyraActiveContext>& context);
// The codex entry the request names with its body and mentions, or none.
AppResult<std::optional<EvidencePacket>> build_entity_evidence(
    const project::BookAt& project_path, std::string_view request, const std::optional<VeyraActiveContext>& context);
// The hits of the phrase the request asks for, or none.
AppResult<std::optional<EvidencePacket>> answer_phrase_lookup(
    const project::BookAt& project_path, std::string_view request, const std::optional<VeyraActiveContext>& context);
// The open chapter's packet, or none without an open chapter of the structure. Its trace
// holds only the line about unreadable chapter files, when there are any.
AppResult<std::optional<EvidencePacket>> build_active_chapter_evidence(
    const project::BookAt& project_path, const std::optional<VeyraActiveContext>& context, std::string_view request);
AppResult<EvidencePacket> build_workspace_snapshot(const project::BookAt& project_path,
                                                   const std::optional<VeyraActiveContext>& context,
                                                   std::string_view request);

// The messages to send, the last user message rewritten as the packet followed by the
// request in a <user_request> block, and the packet's trace. Without a user message the
// messages are returned unchanged with an empty trace.
AppResult<std::pair<std::vector<ChatInMessage>, std::vector<std::string>>> prepare_veyra_evidence(
    const project::BookAt& project_path, const std::vector<ChatInMessage>& messages,
    const std::optional<VeyraActiveContext>& context);

}  // namespace tamsel::assistant
