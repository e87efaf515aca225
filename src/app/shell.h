// What the application needs of the desktop shell around it, without knowing which shell
// that is: event emission, work on the main thread, window and process control, and the
// shell's own operations that the page may call (rows of the command table named
// "plugin:<facility>|<operation>", which read their arguments and call ShellOperations).
// src/platform implements it; the tests implement it with recording fakes.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// The arguments of "plugin:dialog|open".
struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;
};
struct OpenDialogOptions {
  std::optional<std::string> title;
  std::optional<bool> directory;
  std::optional<bool> multiple;
  std::optional<std::string> default_path;
  std::vector<DialogFilter> filters;
};

// The message box of "plugin:dialog|message": its buttons in the order shown, each with the
// role that the window manager's close stands for (a close counts as Cancel, or as the one
// button there is).
enum class ButtonRole { Ok, Cancel, Yes, No };
struct MessageDialog {
  std::string message;
  std::optional<std::string> title;
  std::string kind = "info";  // "info", "warning" or "error"
  std::vector<std::pair<ButtonRole, std::string>> buttons;
};

// The shell's own operations, called by their rows in the command table once the arguments
// are read and checked. Main thread; an operation that takes a responder answers through it,
// at once or when the user has answered.
class ShellOperations {
 public:
  virtual ~ShellOperations() = default;
  // Hands a checked URL to the system's opener.
  virtual void open_url(const std::string& url, Responder responder) = 0;
  // Opens a checked file with the system's application for it.
  virtual void open_path(const std::filesystem::path& path, Responder responder) = 0;
  // Shows a checked file in the file manager (its folder where no file manager answers).
  virtual void reveal(const std::filesystem::path& path, Responder responder) = 0;
  virtual void set_title(const std::string& title) = 0;
  // Whether the window prefers the dark variant of its theme.
  virtual void set_theme(bool dark) = 0;
  virtual std::string version() const = 0;
  // Answers the chosen path, the list of paths, or null when cancelled.
  virtual void open_dialog(const OpenDialogOptions& options, Responder responder) = 0;
  // Answers the label of the pressed button.
  virtual void message_dialog(const MessageDialog& dialog, Responder responder) = 0;
  // Re-executes the program.
  virtual void restart() = 0;
  // Asks the update feed for a newer version; answers {id, version, notes, date} or null.
  virtual void check_update(Responder responder) = 0;
  // Downloads, checks and installs the update found under `id`.
  virtual void install_update(const std::string& id, Responder responder) = 0;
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
  // The shell's own operations; none where this shell offers none.
  virtual ShellOperations* operations() { return nullptr; }
};

}  // namespace tamsel::app
