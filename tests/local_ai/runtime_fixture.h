// A local runtime whose server program is the stand-in of tests/support, scripted per test.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <thread>

#include "fixture.h"

namespace tamsel::test {

class RuntimeTest : public ::testing::Test {
 protected:
  RuntimeTest() {
    ::setenv("STANDIN_SCRIPT", script_path.c_str(), 1);
    ::setenv("STANDIN_LOG", log_path.c_str(), 1);
    script("{}");
  }
  ~RuntimeTest() override {
    ::unsetenv("STANDIN_SCRIPT");
    ::unsetenv("STANDIN_LOG");
  }

  void script(std::string_view text) { write_file(script_path, text); }
  // Saves the settings without starting anything. A failed ASSERT here leaves only this helper,
  // and the test body goes on.
  void enable(const std::string& model = "gemma4-auto-local") {
    ASSERT_TRUE(local_ai::write_local_ai_settings(rec.host, {true, model}));
  }
  // The model must be an id that local_model_spec knows, because its result is dereferenced
  // unchecked.
  fsys::path repo_dir(std::string_view model) {
    return cache / local_ai::repo_folder_name(local_ai::local_model_spec(model)->repo);
  }
  // A weights file of that model in the cache.
  fsys::path put_weights(std::string_view model, std::string_view name = "model.gguf") {
    fsys::path p = repo_dir(model) / "snapshots" / "main" / name;
    write_file(p, "GGUF");
    return p;
  }
  // Reads the whole log again on each call, so it can be polled while a server is still writing;
  // lines that do not parse are skipped.
  std::vector<json::Value> log_of(std::string_view event) {
    std::vector<json::Value> out;
    for (auto& v : read_log(log_path))
      if (auto* e = member(v, "event"); e && e->is_string() && e->as_string() == event) out.push_back(v);
    return out;
  }
  static std::vector<std::string> strings(const json::Value& v) {
    std::vector<std::string> out;
    for (auto& e : v.as_array()) out.push_back(e.as_string());
    return out;
  }
  // The value of a status event's key, as JSON text.
  static std::string field(const std::string& status_json, std::string_view key) {
    // "?" marks bad JSON or an absent key, while a key holding null gives "null". Strings keep
    // their quotes, as in "\"idle\"".
    auto v = json::parse(status_json);
    if (!v || !v->is_object()) return "?";
    auto* f = v->find(key);
    return f ? json::write(*f) : "?";
  }
  pid_t held_pid() {
    std::lock_guard l(state.runtime_mutex);
    return state.runtime ? state.runtime->pid() : -1;
  }

  testing::TempDir dir;
  RecordingHost rec{dir.path()};
  FakeMachine machine;
  // Keeps a pointer to machine, so it must be declared after it and is destroyed before it.
  local_ai::LocalAiState state{test_deps(machine)};
  fsys::path cache = dir.path() / "data" / "local-ai" / "llama-cache";
  fsys::path script_path = dir.path() / "script.json";
  fsys::path log_path = dir.path() / "standin.log";
};

}  // namespace tamsel::test
