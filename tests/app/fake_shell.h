// A shell that records what the application asks of it.
#pragma once

#include <condition_variable>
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
  bool has_operation(std::string_view name) const override {
    return name == "plugin:window|set_title" || name == "plugin:process|exit";
  }
  void run_operation(std::string_view name, const json::Value&, std::string_view,
                     app::Responder r) override {
    std::lock_guard l(m);
    operations.emplace_back(name);
    r.resolve(json::Value("ran"));
  }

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
  std::vector<std::string> operations;
};

}  // namespace tamsel::test
