#include "app/dispatch.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <new>

#include <fmt/format.h>

#include "core/fs.h"

namespace tamsel::app {

Call::Call(App& app, Request request) : app_(&app), request_(std::move(request)) {}

Call::~Call() {
  // Every known command answers; a body that forgot to is answered here rather than left
  // waiting forever. A moved-from call has no app.
  if (app_ && !handed_over_ && !request_.responder.answered())
    request_.responder.reject(json::Value("other: command " + request_.command + " gave no reply"));
}

void Call::fail_decode(std::string_view key, std::string reason) {
  failed_ = true;
  request_.responder.reject(json::Value(
      fmt::format("invalid args `{}` for command `{}`: {}", key, request_.command, reason)));
}

const json::Value* Call::lookup(std::string_view key, bool optional) {
  if (failed_) return nullptr;
  if (!request_.args) {
    fail_decode(key, fmt::format("command {} expected a value for key {} but the IPC call used "
                                 "a bytes payload",
                                 request_.command, key));
    return nullptr;
  }
  const json::Value* v = request_.args->is_object() ? request_.args->find(key) : nullptr;
  if (!v && !optional)
    fail_decode(key, fmt::format("command {} missing required key {}", request_.command, key));
  return v;
}

namespace {

// Arguments used as a path or a file name as they stand. A NUL in one would cut the name
// short at the system call, so such a call is refused before anything touches the disk.
// The id of a chat stream to stop names no file: it is only looked up in memory.
bool names_a_file(std::string_view command, std::string_view key) {
  if (command == "cancel_chat") return false;
  static constexpr std::string_view kKeys[] = {"projectPath", "path",    "file",
                                               "parentDir",   "id",      "stamp",
                                               "draftId",     "threadId"};
  for (auto k : kKeys)
    if (k == key) return true;
  return false;
}

}  // namespace

void Call::refuse_nul(std::string_view key, const std::optional<std::string>& value) {
  if (failed_ || !value || !names_a_file(request_.command, key)) return;
  if (auto n = fs::check_no_nul(*value); !n) {
    failed_ = true;
    reply_error(n.error());
  }
}

std::string Call::text(std::string_view key) {
  auto v = record<std::string>(key);
  refuse_nul(key, v);
  return v.value_or(std::string());
}
BookRef Call::book_at(const std::string& path) {
  BookRef ref;
  ref.path = path;
  if (!failed_) pending_books_.push_back(ref);
  return ref;
}

bool Call::ok() {
  if (!failed_ && !pending_books_.empty()) reach_books();
  return !failed_;
}

void Call::reach_books() {
  std::vector<BookRef> pending;
  pending.swap(pending_books_);
  BookSession& session = app_->state.session;
  for (BookRef& ref : pending) {
    if (auto held = session.held()) {
      auto named = held->named_by(ref.path);
      if (!named) {
        failed_ = true;
        return reply_error(named.error());
      }
      if (*named) {
        *ref.slot = std::move(held);
        continue;
      }
    }
    auto opened = session.open_book(ref.path);
    if (!opened) {
      failed_ = true;
      return reply_error(opened.error());
    }
    *ref.slot = std::move(*opened);
  }
}

std::optional<std::string> Call::opt_text(std::string_view key) {
  auto v = record<std::string>(key, true);
  refuse_nul(key, v);
  return v;
}
json::Value Call::value(std::string_view key) {
  const json::Value* v = lookup(key, false);
  return v ? *v : json::Value();
}

void Call::reply(json::Value value) { request_.responder.resolve(std::move(value)); }
void Call::reply_text(std::string text, const std::function<json::Value()>& as_value) {
  if (request_.responder.takes_text())
    request_.responder.resolve_written([&](json::TextWriter& w) { w.raw(text); });
  else
    reply(as_value());
}
void Call::reply_error(const AppError& error) {
  request_.responder.reject(json::Value(error.display()));
}
Responder Call::hand_over() {
  handed_over_ = true;
  return request_.responder;
}

Lanes waits_for(const Command& command) {
  switch (command.lane) {
    case Lane::Apart:
      return 0;
    case Lane::Registry:
    case Lane::Stats:
      return lanes(command.lane);
    case Lane::Files:
      break;
  }
  return static_cast<Lanes>(lanes(Lane::Files) | lanes(Lane::Stats));
}

namespace {

// Runs a command so that nothing it throws ends the program: a failed allocation (a file
// or a reply too large for memory) or any other exception is answered as the call's error.
void run_guarded(const Command& command, Call& call) {
  auto answer = [&](const std::string& why) {
    if (!call.answered())
      call.reply_error(AppError::other(std::string(command.name) + " failed: " + why));
    std::fprintf(stderr, "[tamsel] %s failed: %s\n", std::string(command.name).c_str(), why.c_str());
  };
  try {
    command.run(call);
  } catch (const std::bad_alloc&) {
    answer("out of memory");
  } catch (const std::exception& e) {
    answer(e.what());
  } catch (...) {
    answer("unexpected error");
  }
}

void start_task(App& app, const Command& command, const std::shared_ptr<Call>& call) {
  // The task reads its own arguments; the dispatcher does not wait for it (the run time
  // joins it when the program ends).
  const Command* c = &command;
  if (!app.runtime.spawn([c, call] { run_guarded(*c, *call); }))
    call->reply_error(AppError::other("could not start the task of " + std::string(command.name)));
}

// A text argument of the request as sent, empty when it is not one.
std::string text_arg(const Request& request, std::string_view key) {
  if (!request.args || !request.args->is_object()) return {};
  const json::Value* v = request.args->find(key);
  return v && v->is_string() ? v->as_string() : std::string();
}

// The queued writes that say which chapters they may still write (see WriteClaim): a
// replace across the book.
bool claims_its_writes(const Command& command) { return command.name == "replace_project"; }
// The commands that read one chapter ("path" of the book "projectPath") and write nothing.
bool reads_one_chapter(const Command& command) { return command.name == "read_chapter"; }

void run_now(App& app, const Command& command, const std::shared_ptr<Call>& call) {
  if (command.kind == Kind::Sync)
    run_guarded(command, *call);
  else
    start_task(app, command, call);
}

// A read of one chapter while writes it waits for are queued: when each of them tells
// which chapters it may still write, the read waits only for those that may write its
// chapter (run at once when none may). False, with nothing done, when one of them may
// write anything: the read then waits its turn behind them all.
bool read_when_chapter_is_written(App& app, const Command& command, Request& request, Lanes waits) {
  if (!reads_one_chapter(command)) return false;
  auto claims = app.queue.claims(waits);
  if (!claims) return false;
  const std::string book = text_arg(request, "projectPath");
  const std::string name = chapter_key(book, text_arg(request, "path"));
  std::vector<std::shared_ptr<WriteClaim>> holding;
  for (const auto& c : *claims)
    if (c->holds(book, name)) holding.push_back(c);
  auto call = std::make_shared<Call>(app, std::move(request));
  if (holding.empty()) {
    run_now(app, command, call);
    return true;
  }
  auto done = app.queue.go_ahead(lanes(command.lane));
  App* a = &app;
  const Command* c = &command;
  auto go = [a, c, call, done] {
    a->shell.run_on_main([a, c, call, done] {
      run_now(*a, *c, call);
      done();
    });
  };
  // One count for each write still holding the chapter, and one for this setting up.
  auto left = std::make_shared<std::atomic<int>>(1);
  auto one_less = [left, go] {
    if (left->fetch_sub(1) == 1) go();
  };
  for (const auto& h : holding) {
    left->fetch_add(1);
    if (!h->holds(book, name, one_less)) left->fetch_sub(1);
  }
  one_less();
  return true;
}

}  // namespace

bool handle_invoke(App& app, Request request) {
  const Command* command = find_command(request.command);
  if (!command) return false;
  if (command->access != Access::Page) {
    bool granted = command->access == Access::MainWindow && request.window == "main" &&
                   std::find(app.permissions.begin(), app.permissions.end(), command->name) !=
                       app.permissions.end();
    if (!granted) {
      request.responder.reject(json::Value(fmt::format("Command {} not allowed by ACL", command->name)));
      return true;
    }
  }
  if (command->kind == Kind::Queued) {
    app.page_activity->note(app.clock->now());
    std::shared_ptr<WriteClaim> claim;
    if (claims_its_writes(*command)) claim = std::make_shared<WriteClaim>(text_arg(request, "projectPath"));
    auto call = std::make_shared<Call>(app, std::move(request));
    call->set_write_claim(claim);
    app.queue.run_on_worker(
        command->lane,
        [command, call, claim] {
          run_guarded(*command, *call);
          if (claim) claim->finish();
        },
        claim);
    return true;
  }
  // A command sent while a write it could see is still queued runs after it, in order; held
  // back, it counts as pending on its own lane, where what it reads and writes lies.
  const Lanes waits = waits_for(*command);
  if (app.queue.pending(waits)) {
    if (read_when_chapter_is_written(app, *command, request, waits)) return true;
    auto call = std::make_shared<Call>(app, std::move(request));
    App* a = &app;
    // A read held back writes nothing: a later read need not wait for it.
    app.queue.run_on_main_after(
        lanes(command->lane), [a, command, call] { run_now(*a, *command, call); },
        reads_one_chapter(*command) ? claim_on_nothing() : nullptr);
    return true;
  }
  if (command->kind == Kind::Sync) {
    Call call(app, std::move(request));
    run_guarded(*command, call);
    return true;
  }
  start_task(app, *command, std::make_shared<Call>(app, std::move(request)));
  return true;
}

}  // namespace tamsel::app
