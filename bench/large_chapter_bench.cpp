// A 50 MB chapter through the command dispatcher: how long the page waits for another
// call's answer while the chapter is saved or read, and how long the save and the read
// themselves take. The other call should be answered in well under a second.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <future>
#include <memory>

#include "app/app.h"
#include "app/dispatch.h"
#include "gen_book.h"

namespace {

using namespace tamsel;
using Clock = std::chrono::steady_clock;

// The window's side, as the dispatcher needs it: work posted to the main thread runs at
// once on the posting thread (there is no loop here), events are dropped.
class BenchShell : public app::Shell {
 public:
  void emit(std::string_view, json::Value) override {}
  void run_on_main(std::function<void()> fn) override { fn(); }
  void destroy_window(std::string_view) override {}
  void exit_with(int) override {}
};

struct LargeChapterBook {
  std::filesystem::path root;
  std::string chapter;
  std::string text;
  LargeChapterBook() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tamsel-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    root = tmpl;
    std::filesystem::create_directories(root / "chapters");
    (void)project::write_project(root, bench::generate_project());
    chapter = (root / "chapters" / "001-chapter.md").string();
    const std::string words = bench::generate_prose(50000, 11);
    while (text.size() < 50u * 1000 * 1000) text += words;
  }
  ~LargeChapterBook() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  json::Value args(bool with_text) const {
    json::Value a = json::Value::object();
    a.add("projectPath", json::Value(root.string()));
    a.add("path", json::Value(chapter));
    if (with_text) a.add("content", json::Value(text));
    return a;
  }
};

// Sends a command; the future is set with the time its answer came.
std::future<Clock::time_point> send(app::App& app, std::string name, json::Value args) {
  auto done = std::make_shared<std::promise<Clock::time_point>>();
  auto f = done->get_future();
  app::handle_invoke(app, {std::move(name), std::move(args),
                           app::Responder([done](bool, json::Value) { done->set_value(Clock::now()); }), "main"});
  return f;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// One save or read of the chapter with a word count sent right after it.
void run_beside(benchmark::State& state, bool save) {
  LargeChapterBook book;
  BenchShell shell;
  app::App app{shell};
  if (!save) send(app, "save_chapter", book.args(true)).wait();
  json::Value other = json::Value::object();
  other.add("content", json::Value("one two three"));
  double answered = 0, work = 0, returned = 0;
  for (auto _ : state) {
    const auto sent = Clock::now();
    auto big = send(app, save ? "save_chapter" : "read_chapter", book.args(save));
    returned += ms(Clock::now() - sent);
    auto small = send(app, "get_word_count", other);
    answered += ms(small.get() - sent);
    work += ms(big.get() - sent);
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["other_call_answered_ms"] = answered / n;
  state.counters["dispatch_returned_ms"] = returned / n;
  state.counters[save ? "save_ms" : "read_ms"] = work / n;
}

void BM_CallAnsweredBesideA50MbChapterSave(benchmark::State& state) { run_beside(state, true); }
void BM_CallAnsweredBesideA50MbChapterRead(benchmark::State& state) { run_beside(state, false); }
BENCHMARK(BM_CallAnsweredBesideA50MbChapterSave)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CallAnsweredBesideA50MbChapterRead)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
