// The chat's synchronous work on a large book: an exact manuscript word count (every
// chapter read and counted), the system prompt, listing many large chat threads, and the
// evidence packets that read every chapter (the workspace snapshot, a phrase look-up).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include "assistant/assistant.h"
#include "assistant/evidence.h"
#include "codex/codex.h"
#include "core/json.h"
#include "project/project.h"
#include "gen_book.h"

namespace {

using namespace tamsel;

struct ChatBenchFolder {
  std::filesystem::path path;
  ChatBenchFolder() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tamsel-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    path = tmpl;
  }
  ~ChatBenchFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

// Target: under 150 ms for the 300-chapter book.
void BM_ChatManuscriptWordCount(benchmark::State& state) {
  ChatBenchFolder dir;
  if (!bench::write_book(dir.path)) {
    state.SkipWithError("write failed");
    return;
  }
  auto opened = project::open_book(dir.path);
  if (!opened) {
    state.SkipWithError(opened.error().display().c_str());
    return;
  }
  const std::vector<assistant::ChatInMessage> messages = {{"user", "how many words in the book", {}, {}}};
  for (auto _ : state) {
    auto a = assistant::answer_metric_question(*opened, messages, std::nullopt);
    if (!a || !*a) {
      state.SkipWithError("no answer");
      return;
    }
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(BM_ChatManuscriptWordCount)->Unit(benchmark::kMillisecond);

// Target: under 20 ms for the 300-chapter book.
void BM_ChatSystemPrompt(benchmark::State& state) {
  auto p = bench::generate_project();
  std::vector<codex::CodexEntry> entries(200);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    entries[i].id = "entry-" + std::to_string(i);
    entries[i].name = "Entry " + std::to_string(i);
    entries[i].aliases = {"Alias", "Other"};
  }
  for (auto _ : state) benchmark::DoNotOptimize(assistant::build_chat_system_prompt(p, entries));
}
BENCHMARK(BM_ChatSystemPrompt)->Unit(benchmark::kMillisecond);

// Target: under 500 ms for 200 threads of about 250 KB each.
void BM_ListChatThreads(benchmark::State& state) {
  ChatBenchFolder dir;
  if (!bench::write_book(dir.path, {.chapters = 1, .chapters_per_part = 0})) {
    state.SkipWithError("write failed");
    return;
  }
  auto book = project::open_book(dir.path);
  if (!book) {
    state.SkipWithError("open failed");
    return;
  }
  const std::string prose = bench::generate_prose(400, 7);
  for (int t = 0; t < 200; ++t) {
    assistant::ChatThread thread{"thread-" + std::to_string(t), "Thread", "2024-01-01T00:00:00+00:00", "", {}};
    while (assistant::chat_thread_file_text(thread).size() < 250'000) {
      assistant::ChatMessage m;
      m.role = thread.messages.size() % 2 ? "assistant" : "user";
      m.content = prose;
      m.ts = "2024-01-01T00:00:00Z";
      thread.messages.push_back(std::move(m));
    }
    if (!assistant::write_chat_thread(*book, thread)) {
      state.SkipWithError("thread write failed");
      return;
    }
  }
  for (auto _ : state) {
    auto l = assistant::list_chat_threads(*book);
    if (!l || l->size() != 200) {
      state.SkipWithError("list failed");
      return;
    }
    benchmark::DoNotOptimize(l);
  }
}
BENCHMARK(BM_ListChatThreads)->Unit(benchmark::kMillisecond);

// Target: under 150 ms for the 300-chapter book (every chapter read and counted).
void BM_EvidenceWorkspaceSnapshot(benchmark::State& state) {
  ChatBenchFolder dir;
  if (!bench::write_book(dir.path)) {
    state.SkipWithError("write failed");
    return;
  }
  const std::vector<assistant::ChatInMessage> messages = {{"user", "What should I work on next?", {}, {}}};
  auto opened = project::open_book(dir.path);
  if (!opened) {
    state.SkipWithError(opened.error().display().c_str());
    return;
  }
  for (auto _ : state) {
    auto e = assistant::prepare_veyra_evidence(*opened, messages, std::nullopt);
    if (!e || e->second.empty() || !e->second.front().starts_with("Loaded project memory")) {
      state.SkipWithError("no snapshot");
      return;
    }
    benchmark::DoNotOptimize(e);
  }
}
BENCHMARK(BM_EvidenceWorkspaceSnapshot)->Unit(benchmark::kMillisecond);

// Target: under 150 ms for the 300-chapter book; a phrase found nowhere, so that every
// chapter is searched for both of its terms.
void BM_EvidencePhraseLookup(benchmark::State& state) {
  ChatBenchFolder dir;
  if (!bench::write_book(dir.path)) {
    state.SkipWithError("write failed");
    return;
  }
  const std::vector<assistant::ChatInMessage> messages = {
      {"user", "Where did I mention the silver key in the book?", {}, {}}};
  auto opened = project::open_book(dir.path);
  if (!opened) {
    state.SkipWithError(opened.error().display().c_str());
    return;
  }
  for (auto _ : state) {
    auto e = assistant::prepare_veyra_evidence(*opened, messages, std::nullopt);
    if (!e || e->second.empty() || !e->second.front().starts_with("Searched 300 chapters")) {
      state.SkipWithError("no phrase look-up");
      return;
    }
    benchmark::DoNotOptimize(e);
  }
}
BENCHMARK(BM_EvidencePhraseLookup)->Unit(benchmark::kMillisecond);

}  // namespace
