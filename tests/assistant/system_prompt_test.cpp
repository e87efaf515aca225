/*
 * Pins the chat's system prompt to exact text, since the model is given every byte of it. One test
 * compares a small book with the shared sample prompt, the other checks which lines appear or
 * vanish as the book's fields are filled or empty.
 */
#include <gtest/gtest.h>

#include "assistant/assistant.h"
#include "assistant/sample_prompt.h"
#include "codex/codex.h"

namespace tamsel::assistant {
namespace {

const std::string& kIntro = test::kChatIntro;

// Must stay in step with kSampleBookPrompt. The empty language leaves no line there, and the
// chapter sits inside a part to give the outline its indented form.
project::Project sample() {
  project::Project p;
  p.title = "The Salt Road";
  p.language = "";
  p.genre = "Fantasy";
  p.target_word_count = 90000;
  p.logline = "A courier must cross the salt flats before the tide turns.";
  project::ChapterNode c;
  c.title = "Arrival";
  c.file = "chapters/001-arrival.md";
  c.status = project::ChapterStatus::Revised;
  c.synopsis = "Mira reaches the harbour.";
  p.structure = {project::StructureNode(project::PartNode{"Part One", {project::StructureNode(c)}})};
  return p;
}

TEST(SystemPrompt, SampleBookByteForByte) {
  codex::CodexEntry mira;
  mira.id = "mira";
  mira.name = "Mira";
  mira.aliases = {"The Courier"};
  EXPECT_EQ(build_chat_system_prompt(sample(), {mira}), test::kSampleBookPrompt);
}

TEST(SystemPrompt, OptionalLinesAndEmptyParts) {
  project::Project p;
  p.title = "";
  p.author = "A";
  p.language = "en";
  p.pov = "first";
  p.tense = "past";
  p.target_word_count = 0;
  p.description = "d";
  p.notes = "n\n";
  codex::CodexEntry place;
  place.id = "x";
  place.kind = codex::CodexKind::Place;
  place.name = "Port";
  place.aliases = {"A", "B"};
  // The title is written even when empty, and a target of 0 still has its line; only an unset one
  // has none. The outline keeps its tags without chapters, while the codex list is left out
  // altogether.
  EXPECT_EQ(build_chat_system_prompt(p, {}),
            kIntro + "<book>\ntitle: \nauthor: A\nlanguage: en\npov: first\ntense: past\ntarget_word_count: 0\n\n"
                     "description:\nd\n\nnotes:\nn\n\n\n<outline>\n</outline>\n</book>\n");
  p.target_word_count.reset();
  EXPECT_NE(build_chat_system_prompt(p, {place}).find("<codex_toc>\n- [place] Port (id: x) aka A, B\n</codex_toc>\n"),
            std::string::npos);
  EXPECT_EQ(build_chat_system_prompt(p, {}).find("target_word_count"), std::string::npos);
}

}  // namespace
}  // namespace tamsel::assistant
