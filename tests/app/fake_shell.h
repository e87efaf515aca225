// A shell that records what the application asks of it.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "app/shell.h"

namespace tamsel::test {

class FakeShell : public app::Shell {
 public:
  void emit(std::string_view event, json::Value payload) override {
    std::lock_guard l(m);
    events.push_back({std::string(event), json::write(payload)});
    cv.notify_all();
  }
  void run_on_main(std::function<void()> fn) override { fn(); }
  void destroy_window(std::string_view label) override {
    std::lock_guard l(m);
    destroyed.emplace_back(label);
    cv.notify_all();
  }
  void exit_with(int code) override {
    std::lock_guard l(m);
    exits.push_back(code);
    cv.notify_all();
  }
  // The shell's operations; none unless a test gives some.
  app::ShellOperations* operations() override { return shell_operations; }

  template <class Pred>
  bool wait_for(Pred pred, int ms = 5000) {
    std::unique_lock l(m);
    return cv.wait_for(l, std::chrono::milliseconds(ms), pred);
  }

  std::mutex m;
  std::condition_variable cv;
  std::vector<std::pair<std::string, std::string>> events;
  std::vector<std::string> destroyed;
  std::vector<int> exits;
  app::ShellOperations* shell_operations = nullptr;
};

// Shell operations that record each call as "name argument" and answer at once: null, or
// "ran" where the operation answers a value.
class RecordingOperations : public app::ShellOperations {
 public:
  void open_url(const std::string& url, app::Responder r) override { note("open_url " + url, r); }
  void open_path(const std::filesystem::path& path, app::Responder r) override {
    note("open_path " + path.string(), r);
  }
  void reveal(const std::filesystem::path& path, app::Responder r) override { note("reveal " + path.string(), r); }
  void set_title(const std::string& title) override { note("set_title " + title); }
  void set_theme(bool dark) override { note(dark ? "set_theme dark" : "set_theme light"); }
  std::string version() const override { return "9.9.9"; }
  void open_dialog(const app::OpenDialogOptions& o, app::Responder r) override {
    std::string text = "open_dialog";
    if (o.title) text += " title=" + *o.title;
    if (o.directory.value_or(false)) text += " directory";
    if (o.multiple.value_or(false)) text += " multiple";
    if (o.default_path) text += " from=" + *o.default_path;
    for (const auto& f : o.filters) {
      text += " " + f.name + ":";
      for (const auto& e : f.extensions) text += "." + e;
    }
    note(text, r, json::Value("ran"));
  }
  void message_dialog(const app::MessageDialog& d, app::Responder r) override {
    static constexpr const char* kRoles[] = {"ok", "cancel", "yes", "no"};
    std::string text = "message_dialog " + d.kind + " " + d.message;
    if (d.title) text += " title=" + *d.title;
    for (const auto& [role, label] : d.buttons) text += std::string(" ") + kRoles[static_cast<int>(role)] + "=" + label;
    note(text, r, json::Value("ran"));
  }
  void restart() override { note("restart"); }
  void check_update(app::Responder r) override { note("check_update", r); }
  void install_update(const std::string& id, app::Responder r) override { note("install_update " + id, r); }

  std::vector<std::string> calls() {
    std::lock_guard l(m_);
    return calls_;
  }

 private:
  void note(std::string call) {
    std::lock_guard l(m_);
    calls_.push_back(std::move(call));
  }
  void note(std::string call, app::Responder& r, json::Value answer = json::Value()) {
    note(std::move(call));
    r.resolve(std::move(answer));
  }
  std::mutex m_;
  std::vector<std::string> calls_;
};

}  // namespace tamsel::test
