// The system prompt of a chat request.
#include "assistant/assistant.h"
#include "codex/codex.h"

namespace tamsel::assistant {

namespace {
// Assembles the system prompt as one string: a fixed introduction, then a <book> block with the
// project's fields, its outline and, when there are codex entries, a list of them. The list gives
// names, ids and aliases but no entry bodies, in keeping with the introduction, which sends the
// model to the tools for details. Optional fields without a value leave no line behind, while the
// title line is written even when the title is empty.
constexpr std::string_view kIntroduction =
    "You are a thoughtful writing companion for this book. Use the tools below to look up chapter "
    "text, codex entries, and search results when answering specific questions. Quote precisely when "
    "the user asks about wording. Do not invent details that are not in the book; call the tools "
    "instead. If the user's message contains <tamsel_evidence>, treat it as authoritative workspace "
    "evidence prepared by Tamsel: use exact metrics from it, reason from the included chapter text, "
    "and do not claim you lack access to sources that are present in the packet.";
}  // namespace

std::string build_chat_system_prompt(const project::Project& project,
                                     const std::vector<codex::CodexEntry>& entries) {
  std::string out;
  out += kIntroduction;
  out += "\n\n<book>\ntitle: " + project.title + "\n";
  const std::pair<std::string_view, const std::string*> fields[] = {
      {"author", &project.author}, {"language", &project.language}, {"genre", &project.genre},
      {"pov", &project.pov},       {"tense", &project.tense}};
  for (const auto& [label, value] : fields)
    if (!value->empty()) out += std::string(label) + ": " + *value + "\n";
  // Tests whether a count is set, not how large it is, so a stored 0 is still written.
  if (project.target_word_count)
    out += "target_word_count: " + std::to_string(*project.target_word_count) + "\n";
  const std::pair<std::string_view, const std::string*> blocks[] = {
      {"logline", &project.logline}, {"description", &project.description}, {"notes", &project.notes}};
  for (const auto& [label, value] : blocks)
    if (!value->empty()) out += "\n" + std::string(label) + ":\n" + *value + "\n";
  out += "\n<outline>\n";
  write_book_outline(project.structure, 0, out);
  out += "</outline>\n";
  if (!entries.empty()) {
    out += "\n<codex_toc>\n";
    for (const codex::CodexEntry& e : entries) {
      // An entry with two aliases gives a line like "- [kind] Mira (id: mira) aka Mi, Captain";
      // the id lets the model ask for that entry by tool.
      out += "- [" + std::string(codex::codex_kind_name(e.kind)) + "] " + e.name + " (id: " + e.id + ")";
      if (!e.aliases.empty()) {
        out += " aka ";
        for (std::size_t i = 0; i < e.aliases.size(); ++i) out += (i ? ", " : "") + e.aliases[i];
      }
      out += "\n";
    }
    out += "</codex_toc>\n";
  }
  out += "</book>\n";
  return out;
}

}  // namespace tamsel::assistant
