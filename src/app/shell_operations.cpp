// The shell's operations as rows of the command table: each reads its arguments with the
// commands' readers, checks what the page may hand to the system, and calls the shell.
//
//   "plugin:opener|open_url"           {url}            mailto:, tel:, http(s): URLs only
//   "plugin:opener|open_path"          {path}           an export file in <P>/.tamsel/exports
//   "plugin:opener|reveal_item_in_dir" {paths: [path]}  same scope; shown in the file manager
//   "plugin:window|set_title"          {title}
//   "plugin:window|set_theme"          {theme}          "light", "dark" or null
//   "plugin:app|version"               {}               -> "1.0.0"
//   "plugin:dialog|open"               {options: {title?, directory?, multiple?, defaultPath?,
//                                       filters?: [{name, extensions: [..]}]}}
//                                                       -> path, list of paths, or null
//   "plugin:dialog|message"            {message, title?, kind?: info|warning|error,
//                                       buttons?: label | {ok, cancel} | {yes, no, cancel}
//                                       | "OkCancel"}  -> the label of the pressed button
//   "plugin:process|restart"           {}               re-executes the program
//   "plugin:process|exit"              {code?}          not in the window's permission set:
//                                                       the page never exits the process itself
//   "plugin:updater|check"             {}               -> {id, version, notes, date} or null
//   "plugin:updater|download_and_install" {id}
#include <array>
#include <thread>

#include "app/dispatch.h"
#include "app/opener_scope.h"

namespace tamsel::json {

template <>
struct Record<app::DialogFilter> {
  using T = app::DialogFilter;
  static constexpr std::string_view name = "DialogFilter";
  static constexpr auto fields = std::tuple{field("name", &T::name), field("extensions", &T::extensions)};
};

template <>
struct Record<app::OpenDialogOptions> {
  using T = app::OpenDialogOptions;
  static constexpr std::string_view name = "OpenDialogOptions";
  static constexpr auto fields =
      std::tuple{field("title", &T::title), field("directory", &T::directory),
                 field("multiple", &T::multiple), field("defaultPath", &T::default_path),
                 field("filters", &T::filters)};
};

}  // namespace tamsel::json

namespace tamsel::app {
namespace {

// The shell's operations; a shell without them answers as for a name it does not know.
ShellOperations* operations(Call& c) {
  ShellOperations* ops = c.app().shell.operations();
  if (!ops) c.hand_over().reject(json::Value("Command " + c.command() + " not found"));
  return ops;
}

std::string label_or(const json::Value& buttons, std::string_view key, std::string fallback) {
  const json::Value* v = buttons.find(key);
  return v && v->is_string() ? v->as_string() : std::move(fallback);
}

// One label (OK), {ok, cancel}, {yes, no, cancel}, "OkCancel", or none (OK).
std::vector<std::pair<ButtonRole, std::string>> message_buttons(const std::optional<json::Value>& b) {
  using R = ButtonRole;
  if (b && b->is_string() && b->as_string() == "OkCancel") return {{R::Cancel, "Cancel"}, {R::Ok, "Ok"}};
  if (b && b->is_string()) return {{R::Ok, b->as_string()}};
  if (b && b->is_object() && b->find("yes"))
    return {{R::Cancel, label_or(*b, "cancel", "Cancel")},
            {R::No, label_or(*b, "no", "No")},
            {R::Yes, label_or(*b, "yes", "Yes")}};
  if (b && b->is_object())
    return {{R::Cancel, label_or(*b, "cancel", "Cancel")}, {R::Ok, label_or(*b, "ok", "Ok")}};
  return {{R::Ok, "Ok"}};
}

// The text under `key`, checked by `check` and handed to `open` once it passes.
template <class T>
void open_checked(Call& c, std::string_view key, AppResult<T> (*check)(std::string_view),
                  void (ShellOperations::*open)(const T&, Responder)) {
  c.run(c.arg<std::string>(key), [&](std::string& given) {
    auto checked = check(given);
    if (!checked) return c.reply_error(checked.error());
    if (auto* ops = operations(c)) (ops->*open)(*checked, c.hand_over());
  });
}

void open_url(Call& c) { open_checked(c, "url", check_open_url, &ShellOperations::open_url); }
void open_path(Call& c) { open_checked(c, "path", check_export_path, &ShellOperations::open_path); }

// {paths: [path]} as the page sends it, or {path}.
void reveal_item_in_dir(Call& c) {
  c.run(c.arg<std::optional<std::vector<std::string>>>("paths"), c.arg<std::optional<std::string>>("path"),
        [&](auto& paths, std::optional<std::string>& path) {
          auto checked = check_export_path(paths && paths->size() == 1 ? paths->front() : path.value_or(""));
          if (!checked) return c.reply_error(checked.error());
          if (auto* ops = operations(c)) ops->reveal(*checked, c.hand_over());
        });
}

void set_title(Call& c) {
  c.run(c.arg<std::string>("title"), [&](std::string& title) {
    if (auto* ops = operations(c)) {
      ops->set_title(title);
      c.reply(json::Value());
    }
  });
}

void set_theme(Call& c) {
  c.run(c.arg<std::optional<std::string>>("theme"), [&](std::optional<std::string>& theme) {
    if (theme && *theme != "light" && *theme != "dark")
      return c.hand_over().reject(json::Value("unknown theme: " + *theme));
    if (auto* ops = operations(c)) {
      ops->set_theme(theme && *theme == "dark");
      c.reply(json::Value());
    }
  });
}

void version(Call& c) {
  if (auto* ops = operations(c)) c.reply(json::Value(ops->version()));
}

void open_dialog(Call& c) {
  c.run(c.arg<std::optional<OpenDialogOptions>>("options"), [&](std::optional<OpenDialogOptions>& options) {
    if (auto* ops = operations(c)) ops->open_dialog(options.value_or(OpenDialogOptions{}), c.hand_over());
  });
}

void message_dialog(Call& c) {
  using Text = std::optional<std::string>;
  c.run(c.arg<std::string>("message"), c.arg<Text>("title"), c.arg<Text>("kind"),
        c.arg<std::optional<json::Value>>("buttons"),
        [&](std::string& message, Text& title, Text& kind, std::optional<json::Value>& buttons) {
          MessageDialog d;
          d.message = std::move(message);
          d.title = std::move(title);
          if (kind) d.kind = *kind;
          d.buttons = message_buttons(buttons);
          if (auto* ops = operations(c)) ops->message_dialog(d, c.hand_over());
        });
}

void restart(Call& c) {
  if (auto* ops = operations(c)) ops->restart();
}

void exit_process(Call& c) {
  c.run(c.arg<std::optional<int>>("code"), [&](std::optional<int>& code) {
    c.reply(json::Value());
    c.app().shell.exit_with(code.value_or(0));
  });
}

void check_update(Call& c) {
  if (auto* ops = operations(c)) ops->check_update(c.hand_over());
}

void install_update(Call& c) {
  c.run(c.arg<std::string>("id"), [&](std::string& id) {
    if (auto* ops = operations(c)) ops->install_update(id, c.hand_over());
  });
}

#ifdef TAMSEL_TEST_BUILD
// Emits `count` events named `event` from a worker thread, payload {"seq": i}.
void emit_test_events(Call& c) {
  c.run(c.arg<std::optional<std::string>>("event"), c.arg<std::optional<uint64_t>>("count"),
        [&](std::optional<std::string>& event, std::optional<uint64_t>& count) {
          Shell* shell = &c.app().shell;
          c.app().runtime.spawn([shell, event = event.value_or("test-event"), count = count.value_or(0)] {
            for (uint64_t i = 0; i < count; ++i) {
              json::Value payload = json::Value::object();
              payload.add("seq", i);
              shell->emit(event, std::move(payload));
            }
          });
          c.reply(json::Value());
        });
}
#endif

constexpr Kind Sy = Kind::Sync;
constexpr Lane Ap = Lane::Apart;
constexpr Access Main = Access::MainWindow;

const auto kOperations = std::to_array<Command>({
    {"plugin:opener|open_url", Sy, open_url, Ap, Main},
    {"plugin:opener|open_path", Sy, open_path, Ap, Main},
    {"plugin:opener|reveal_item_in_dir", Sy, reveal_item_in_dir, Ap, Main},
    {"plugin:window|set_title", Sy, set_title, Ap, Main},
    {"plugin:window|set_theme", Sy, set_theme, Ap, Main},
    {"plugin:app|version", Sy, version, Ap, Main},
    {"plugin:dialog|open", Sy, open_dialog, Ap, Main},
    {"plugin:dialog|message", Sy, message_dialog, Ap, Main},
    {"plugin:process|restart", Sy, restart, Ap, Main},
    {"plugin:process|exit", Sy, exit_process, Ap, Access::NoWindow},
    {"plugin:updater|check", Sy, check_update, Ap, Main},
    {"plugin:updater|download_and_install", Sy, install_update, Ap, Main},
#ifdef TAMSEL_TEST_BUILD
    {"plugin:test|emit_events", Sy, emit_test_events, Ap, Main},
#endif
});

}  // namespace

std::span<const Command> shell_operation_table() { return kOperations; }

}  // namespace tamsel::app
