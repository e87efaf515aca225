// One replace across a book, through the commands as the page sends them, timed; and a
// read of one chapter sent while it runs, timed from its sending to its answer:
//
//     build/bench/tamsel_replace_run BOOK QUERY REPLACEMENT READ_PATH [DELAY_MS]
//
// BOOK is opened as the page opens it (open_project, then every chapter counted), QUERY is
// replaced as a whole word, and READ_PATH (a chapter's path) is read DELAY_MS (default 50)
// after the replace was sent. Prints one JSON line: the replace's seconds, the read's
// seconds, the chapters changed and those left. Run by bench/replace_across_book.py, the
// same source built at two commits for a before and after in one run.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "app/bridge.h"
#include "app/dispatch.h"
#include "core/json.h"
#include "fake_shell.h"

namespace {

using namespace tamsel;
using Clock = std::chrono::steady_clock;

struct Reply {
  bool ok = false;
  std::string value;
  Clock::time_point at;
};

std::future<Reply> send(app::App& app, std::string_view name, const std::string& args) {
  std::string message = "{\"token\":\"tok\",\"cmd\":" + json::quote(name) + ",\"args\":" + args + "}";
  auto promise = std::make_shared<std::promise<Reply>>();
  auto future = promise->get_future();
  app::handle_bridge_message(app, message, "tok", "main", app::Responder([promise](bool ok, json::Value v) {
                               promise->set_value({ok, json::write(v), Clock::now()});
                             }));
  return future;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s BOOK QUERY REPLACEMENT READ_PATH [DELAY_MS]\n", argv[0]);
    return 2;
  }
  const std::string book = argv[1];
  const int delay = argc > 5 ? std::atoi(argv[5]) : 50;
  test::FakeShell shell;
  app::App app{shell};
  std::atomic<bool> closed{false};
  app.close_confirmed = &closed;
  const std::string at = "{\"projectPath\":" + json::quote(book);
  if (auto r = send(app, "open_project", "{\"path\":" + json::quote(book) + "}").get(); !r.ok) {
    std::fprintf(stderr, "open_project: %s\n", r.value.c_str());
    return 1;
  }
  (void)send(app, "count_chapter_words", at + "}").get();

  const auto start = Clock::now();
  auto replace = send(app, "replace_project",
                      at + ",\"query\":" + json::quote(argv[2]) + ",\"replacement\":" + json::quote(argv[3]) +
                          ",\"options\":{\"case_sensitive\":false,\"whole_word\":true,\"regex\":false}}");
  std::this_thread::sleep_for(std::chrono::milliseconds(delay));
  const auto sent = Clock::now();
  auto read = send(app, "read_chapter", at + ",\"path\":" + json::quote(argv[4]) + "}");
  const Reply r = replace.get();
  const Reply d = read.get();
  if (!r.ok || !d.ok) {
    std::fprintf(stderr, "replace: %.300s\nread: %.300s\n", r.value.c_str(), d.value.c_str());
    return 1;
  }
  auto v = json::parse(r.value);
  const json::Value* changed = v ? v->find("files_changed") : nullptr;
  const json::Value* left = v ? v->find("unchanged") : nullptr;
  std::printf("{\"replace_s\":%.3f,\"read_s\":%.3f,\"read_before_replace\":%s,\"files_changed\":%s,\"unchanged\":%zu}\n",
              seconds(r.at - start), seconds(d.at - sent), d.at < r.at ? "true" : "false",
              changed ? json::write(*changed).c_str() : "null",
              left && left->is_array() ? left->as_array().size() : std::size_t{0});
  return 0;
}
