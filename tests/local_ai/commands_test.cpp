#include <future>

#include "runtime_fixture.h"

namespace tamsel {
namespace {

using namespace local_ai;
using namespace std::chrono_literals;
using test::read_file;
using test::write_file;
namespace fsys = std::filesystem;

class CommandsTest : public test::RuntimeTest {
 protected:
  fsys::path settings_file = dir.path() / "config" / "local-ai.json";
  // Writes the status as the same compact JSON the recorder stores, so a reply can be compared
  // with an event's payload byte for byte. A failed call gives a text starting with "error", which
  // is not JSON.
  std::string reply(const AppResult<LocalAiStatus>& r) {
    return r ? json::write(local_ai_status_value(*r)) : "error " + r.error().display();
  }
};

TEST_F(CommandsTest, FirstStatusIsIdleAnnouncedOnceAndWritesNothing) {
  auto s = local_ai_status(rec.host, state);
  ASSERT_TRUE(s);
  const std::string text = reply(s);
  auto v = json::parse(text);
  ASSERT_TRUE(v);
  std::vector<std::string> keys;
  for (auto& [k, _] : v->as_object()) keys.push_back(k);
  // Comparing vectors also fixes the order of the keys, so a reordered, added or dropped key fails
  // here.
  EXPECT_EQ(keys, (std::vector<std::string>{"enabled", "running", "selected_model", "resolved_model",
                                            "recommended_model", "port", "download_state", "downloaded_bytes",
                                            "total_bytes", "resolved_model_cached", "resolved_model_size_bytes",
                                            "cache_path", "last_error", "hardware_ok"}));
  EXPECT_EQ(field(text, "download_state"), "\"idle\"");
  EXPECT_EQ(field(text, "cache_path"), json::quote(cache.string()));
  EXPECT_EQ(field(text, "resolved_model"), "\"gemma4-e4b-it-local\"");  // 32 GiB, plenty of disk
  EXPECT_EQ(field(text, "hardware_ok"), "true");
  EXPECT_EQ(field(text, "total_bytes"), "5154939136");
  EXPECT_EQ(field(text, "downloaded_bytes"), "null");
  EXPECT_FALSE(fsys::exists(settings_file));
  auto events = rec.take();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], std::make_pair(std::string("local-ai-status"), text));
  // Nothing changed since the first call, so the same status is returned without a second event.
  ASSERT_TRUE(local_ai_status(rec.host, state));
  EXPECT_TRUE(rec.take().empty());
}

TEST_F(CommandsTest, EnableWritesTheSettingsAndRepliesTheRunningStatus) {
  put_weights("gemma4-e4b-it-local");
  auto s = enable_local_gemma(rec.host, state, std::nullopt);
  ASSERT_TRUE(s);
  // Passing no model saves the automatic choice by its own id, while the status resolves it to a
  // concrete model.
  EXPECT_EQ(read_file(settings_file), "{\n  \"enabled\": true,\n  \"selected_model\": \"gemma4-auto-local\"\n}");
  EXPECT_TRUE(s->running);
  EXPECT_EQ(s->download_state, "running");
  EXPECT_EQ(s->selected_model, "gemma4-auto-local");
  EXPECT_EQ(s->resolved_model, "gemma4-e4b-it-local");
  ASSERT_TRUE(s->port);
  std::vector<std::string> seen;
  // An error event carries a bare JSON string rather than a status object, so field() would give
  // "?" for it; its payload is taken as it is.
  for (auto& [name, payload] : rec.take())
    seen.push_back(name + " " + (name == "local-ai-error" ? payload : field(payload, "download_state")));
  EXPECT_EQ(seen, (std::vector<std::string>{"local-ai-status \"idle\"", "local-ai-status \"starting\"",
                                            "local-ai-download-progress \"starting\"",
                                            "local-ai-status \"running\""}));
  // While it runs, the status keeps it.
  auto again = local_ai_status(rec.host, state);
  EXPECT_EQ(reply(again), reply(s));
  EXPECT_TRUE(rec.take().empty());
}

TEST_F(CommandsTest, EnableWithAnUnknownModelRepliesTheErrorStatus) {
  // The command itself succeeds: the failure travels inside the returned status, and the unknown
  // id is still saved with enabled set to true.
  auto s = enable_local_gemma(rec.host, state, std::string("gemma4-nope"));
  ASSERT_TRUE(s);
  const std::string text = "invalid argument: This device does not have enough memory or free disk for Local Gemma.";
  EXPECT_EQ(*load_local_ai_config(rec.host), (LocalAiConfig{true, "gemma4-nope"}));
  EXPECT_EQ(s->download_state, "error");
  EXPECT_EQ(s->last_error, text);
  EXPECT_FALSE(s->running);
  auto events = rec.take();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[1], std::make_pair(std::string("local-ai-error"), json::quote(text)));
  EXPECT_EQ(events[2].second, reply(s));
  // With no server held, the next status is idle and keeps the error.
  auto after = local_ai_status(rec.host, state);
  EXPECT_EQ(after->download_state, "idle");
  EXPECT_EQ(after->last_error, text);
  EXPECT_FALSE(after->hardware_ok);
}

TEST_F(CommandsTest, FailedStartClearsThePort) {
  put_weights("gemma4-e2b-it-local");
  // The high not_ready keeps the server from answering before it exits, and its stderr line "bye"
  // must turn up at the end of last_error.
  script(R"({"exit_code": 3, "exit_after": 0.3, "not_ready": 1000, "stderr": ["bye"]})");
  auto s = enable_local_gemma(rec.host, state, std::string("gemma4-e2b-it-local"));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->download_state, "error");
  EXPECT_EQ(s->port, std::nullopt);
  EXPECT_EQ(s->last_error, "other: Local Gemma runtime exited before it was ready. Last runtime output: bye");
  auto names = rec.names();
  EXPECT_EQ(std::count(names.begin(), names.end(), "local-ai-error"), 1);
}

TEST_F(CommandsTest, DisableEndsTheServerAndKeepsTheModel) {
  put_weights("gemma4-e2b-it-local");
  ASSERT_TRUE(enable_local_gemma(rec.host, state, std::string("gemma4-e2b-it-local")));
  // Read before disabling, because held_pid() gives -1 once no server is held, and kill(-1, 0)
  // addresses every process it may signal instead of one.
  const pid_t pid = held_pid();
  auto s = disable_local_gemma(rec.host, state);
  ASSERT_TRUE(s);
  // Signal 0 only asks whether the process exists. An exited child that has not been collected
  // still counts as existing, so -1 shows that it was also waited for.
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_FALSE(s->enabled);
  EXPECT_FALSE(s->running);
  EXPECT_EQ(s->port, std::nullopt);
  EXPECT_EQ(s->download_state, "idle");
  EXPECT_EQ(*load_local_ai_config(rec.host), (LocalAiConfig{false, "gemma4-e2b-it-local"}));
}

TEST_F(CommandsTest, DeleteEmptiesTheWholeCache) {
  put_weights("gemma4-e2b-it-local");
  put_weights("gemma4-12b-it-local");
  // A file outside any model's folder, to show that the cache is emptied as a whole and not model
  // by model.
  write_file(cache / "stray.bin", "x");
  ASSERT_TRUE(enable_local_gemma(rec.host, state, std::string("gemma4-e2b-it-local")));
  const pid_t pid = held_pid();
  auto s = delete_local_gemma_model(rec.host, state, "x");
  ASSERT_TRUE(s);
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_TRUE(fsys::is_directory(cache));
  EXPECT_TRUE(fsys::is_empty(cache));
  EXPECT_FALSE(s->running);
  EXPECT_EQ(s->download_state, "idle");
  EXPECT_EQ(s->downloaded_bytes, std::nullopt);
  EXPECT_EQ(s->total_bytes, std::nullopt);
  EXPECT_EQ(s->cache_path, cache.string());
  // Kept until the next computation.
  EXPECT_TRUE(s->resolved_model_cached);
  EXPECT_FALSE(local_ai_status(rec.host, state)->resolved_model_cached);
}

TEST_F(CommandsTest, ModelStatusIsAPureQuery) {
  machine.memory = 8 * kGiB;
  auto s = local_ai_model_status(rec.host, state, "gemma4-26b-a4b-it-local");
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->hardware_ok);
  EXPECT_EQ(s->resolved_model, std::nullopt);
  EXPECT_EQ(s->recommended_model, "gemma4-e2b-it-local");
  EXPECT_EQ(s->selected_model, "gemma4-26b-a4b-it-local");
  EXPECT_EQ(s->download_state, "idle");
  EXPECT_EQ(s->total_bytes, std::nullopt);
  EXPECT_TRUE(rec.take().empty());
  // The answer for another model must leave the shared status untouched, as well as send no event.
  EXPECT_EQ(state.status, initial_local_ai_status());
  // A full disk: only cached rows still fit.
  machine.free_disk = 0;
  EXPECT_FALSE(local_ai_model_status(rec.host, state, "gemma4-e2b-it-local")->hardware_ok);
  put_weights("gemma4-e2b-it-local");
  auto cached = local_ai_model_status(rec.host, state, "gemma4-e2b-it-local");
  EXPECT_TRUE(cached->hardware_ok);
  EXPECT_TRUE(cached->resolved_model_cached);
  // The file put in the cache holds only the four bytes "GGUF", so this figure cannot be the size
  // measured on disk.
  EXPECT_EQ(cached->downloaded_bytes, 3349514112u);
}

TEST_F(CommandsTest, DisableDuringTheWaitEndsItPromptly) {
  put_weights("gemma4-e2b-it-local");
  script(R"({"not_ready": 100000})");
  // A future from std::async waits for its thread when destroyed, so an early return from a failed
  // ASSERT cannot leave the thread using a fixture that is gone.
  auto enabling = std::async(std::launch::async,
                             [&] { return enable_local_gemma(rec.host, state, std::string("gemma4-e2b-it-local")); });
  // held_pid() takes runtime_mutex, so this passes in mid-start only if the waiting start does not
  // keep that mutex locked.
  ASSERT_TRUE(test::wait_until([&] { return held_pid() > 0; }));
  std::this_thread::sleep_for(1200ms);  // into the readiness rounds
  const auto asked = std::chrono::steady_clock::now();
  auto disabled = disable_local_gemma(rec.host, state);
  ASSERT_TRUE(disabled);
  auto s = enabling.get();
  // The clock started before the disable, so the limit covers both the stop and the return of the
  // interrupted enable.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 1500ms);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->download_state, "error");
  // rfind with position 0 matches only at the start, which leaves the rest of the message free to
  // vary.
  EXPECT_EQ(s->last_error->rfind("other: Local Gemma runtime exited before it was ready.", 0), 0u) << *s->last_error;
}

TEST_F(CommandsTest, EnableRunsItsOwnStartInsteadOfSharingTheOneItStopped) {
  put_weights("gemma4-e2b-it-local");
  // Written directly, since enable_local_gemma would start a server of its own before the chat
  // does.
  ASSERT_TRUE(write_local_ai_settings(rec.host, {true, "gemma4-e2b-it-local"}));
  script(R"({"not_ready": 100000})");
  // A chat's start that never becomes ready.
  auto chat = std::async(std::launch::async,
                         [&] { return ensure_local_runtime(rec.host, state, "gemma4-e2b-it-local"); });
  // The first server must be up before the script changes; otherwise it could read the quick
  // script and the chat's start would succeed.
  ASSERT_TRUE(test::wait_until([&] { return log_of("start").size() == 1; }));
  script("{}");  // the next launch answers at once
  auto s = enable_local_gemma(rec.host, state, std::string("gemma4-e2b-it-local"));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->download_state, "running") << reply(s);
  EXPECT_TRUE(s->running);
  auto chat_result = chat.get();
  ASSERT_FALSE(chat_result);
  // One start belongs to the chat and one to the enable, so the enable did not simply join the
  // start it ended.
  EXPECT_EQ(log_of("start").size(), 2u);
}

}  // namespace
}  // namespace tamsel
