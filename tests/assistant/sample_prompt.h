// The chat system prompt's fixed introduction, and the whole prompt of the small sample
// book (one part, one chapter, one codex entry) that the prompt tests build.
#pragma once

#include <string>

namespace tamsel::test {

inline const std::string kChatIntro =
    "You are a thoughtful writing companion for this book. Use the tools below to look up chapter text, codex "
    "entries, and search results when answering specific questions. Quote precisely when the user asks about "
    "wording. Do not invent details that are not in the book; call the tools instead. If the user's message "
    "contains <tamsel_evidence>, treat it as authoritative workspace evidence prepared by Tamsel: use exact "
    "metrics from it, reason from the included chapter text, and do not claim you lack access to sources that "
    "are present in the packet.\n\n";

// The book: "The Salt Road", genre Fantasy, a target of 90000 words and a logline; part
// "Part One" holding the revised chapter "Arrival" (chapters/001-arrival.md) with a
// synopsis; the character Mira (id "mira") known as "The Courier".
inline const std::string kSampleBookPrompt =
    kChatIntro +
    "<book>\ntitle: The Salt Road\ngenre: Fantasy\ntarget_word_count: 90000\n\nlogline:\nA courier must "
    "cross the salt flats before the tide turns.\n\n<outline>\n# Part One\n  - Arrival \u2014 revised "
    "(chapters/001-arrival.md)\n    synopsis: Mira reaches the harbour.\n</outline>\n\n<codex_toc>\n- "
    "[character] Mira (id: mira) aka The Courier\n</codex_toc>\n</book>\n";

}  // namespace tamsel::test
