// What the application needs of the desktop shell around it, without knowing which shell
// that is: event emission, work on the main thread, window and process control, and the
// shell's own operations that the page may call. src/platform implements it; the tests
// implement it with a recording fake.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace tamsel::app {

// Answers one request of the page exactly once: the first resolve or reject wins and
// every later call is ignored. Copies share that one answer; usable from any thread.
class Responder {
 public:
  using Fn = std::function<void(bool ok, json::Value value)>;
  // Writes the value of an answer as JSON text.
  using WriteFn = std::function<void(json::TextWriter&)>;
  // Takes a successful answer as the way to write it, for a caller that sends text on
  // (the page's bridge): a large answer is then written once, straight from the typed
  // result into the text sent, without a Value between. Called before resolve_written
  // returns.
  using TextFn = std::function<void(const WriteFn& write_value)>;
  explicit Responder(Fn fn, TextFn text = {});
  void resolve(json::Value value) { answer(true, std::move(value)); }
  void reject(json::Value value) { answer(false, std::move(value)); }
  bool answered() const;
  bool takes_text() const;
  // A successful answer given as the way to write it; only where takes_text().
  void resolve_written(const WriteFn& write_value);

 private:
  struct State;
  void answer(bool ok, json::Value value);
  std::shared_ptr<State> state_;
};

class Shell {
 public:
  virtual ~Shell() = default;
  // Sends an event with its payload to every listener of the page. Any thread; events
  // arrive in the order they were emitted.
  virtual void emit(std::string_view event, json::Value payload) = 0;
  // Runs `fn` on the main thread, after the work already queued there. Any thread.
  virtual void run_on_main(std::function<void()> fn) = 0;
  // Destroys the window of that label without a new close request. Any thread.
  virtual void destroy_window(std::string_view label) = 0;
  // Asks the event loop to end with this exit code (an exit request carrying a code).
  // Any thread.
  virtual void exit_with(int code) = 0;
  // Whether the shell offers the operation of that name ("plugin:<facility>|<operation>").
  virtual bool has_operation(std::string_view name) const = 0;
  // Runs a shell operation that the permission set allows. Main thread.
  virtual void run_operation(std::string_view name, const json::Value& args,
                             std::string_view window, Responder responder) = 0;
};

}  // namespace tamsel::app
