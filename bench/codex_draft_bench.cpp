// Writing a large codex draft: 2,000 candidates with 8 evidence quotes each, as a long
// unified run leaves it after every chapter.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>

#include "extract_runs/extract_runs.h"

namespace {

using namespace tamsel;

// Holds the draft's folder for one benchmark. mkdtemp fills in the six X's in place, so it needs
// the string's own writable buffer, and the path is read from it afterwards.
struct DraftBenchFolder {
  std::filesystem::path path;
  DraftBenchFolder() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tamsel-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    path = tmpl;
  }
  ~DraftBenchFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

// Builds the same draft on each call, with no random draws: 2,000 candidates and 2,000 x 8 =
// 16,000 quotes. Each quote is 10 characters of label and 110 of filler, 120 in all.
extract_runs::CodexExtractDraft large_draft() {
  extract_runs::CodexExtractDraft d;
  d.id = "codex-extract-1714557600000000";
  d.project_path = "/books/Large";
  d.provider = "groq";
  d.model = "llama-3.3-70b-versatile";
  d.created = d.updated = "2024-05-01T10:00:00";
  d.chapter_count = 300;
  for (int i = 0; i < 2000; ++i) {
    extract_runs::CodexExtractCandidate c;
    c.id = "cand-character-person-" + std::to_string(i);
    c.name = "Person " + std::to_string(i);
    c.aliases = {"P" + std::to_string(i), "The " + std::to_string(i) + "th"};
    c.tags = {"minor", "crew"};
    // The filler brings the summary to 31 + 120 + 1 = 152 characters.
    c.summary = "A minor member of the crew who " + std::string(120, 's') + ".";
    // Quotes of about half the 240-character cap; the body is the composed fallback.
    for (int q = 0; q < 8; ++q)
      c.evidence.push_back({"chapters/" + std::to_string(q) + "-chapter.md", "Chapter " + std::to_string(q),
                            "\"Quote " + std::to_string(q) + "\" " + std::string(110, 'q')});
    // Must follow the loop above, since the body is made from the summary and the finished list of
    // quotes.
    c.body = extract_runs::evidence_summary_lines(c.summary, c.evidence);
    c.chapter_files = {"chapters/1-chapter.md", "chapters/2-chapter.md"};
    c.confidence = 0.6f;
    d.candidates.push_back(std::move(c));
  }
  return d;
}

// The draft is built and the folder opened before the timed loop, and each round writes the same
// draft to the same folder.
void BM_WriteCodexDraft2000Candidates(benchmark::State& state) {
  DraftBenchFolder dir;
  const auto draft = large_draft();
  auto opened = fs::Folder::open(dir.path);
  if (!opened) {
    state.SkipWithError(opened.error().display().c_str());
    return;
  }
  for (auto _ : state) {
    auto r = extract_runs::write_codex_draft(*opened, draft);
    if (!r) {
      state.SkipWithError(r.error().display().c_str());
      break;
    }
  }
}
BENCHMARK(BM_WriteCodexDraft2000Candidates)->Unit(benchmark::kMillisecond);

// The file text alone (no file system), to tell the serialising from the writing.
void BM_CodexDraftFileText2000Candidates(benchmark::State& state) {
  const auto draft = large_draft();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto text = extract_runs::codex_draft_file_text(draft);
    // Keeps the last round's size for the counter, which is set once the timing is over.
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_CodexDraftFileText2000Candidates)->Unit(benchmark::kMillisecond);

}  // namespace
