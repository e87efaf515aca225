/*
 * Drives ensure_local_runtime through real server starts and checks what comes out: the endpoint
 * or error it returns, the status kept in state, the events gathered in rec and the start and
 * request entries the server logged. A test first arranges settings, weights, machine memory and a
 * JSON script for the server, then makes the call, since the server is started inside it. Ports,
 * clock, pauses, probe and program lookup are hooks in state.deps, which tests replace to force a
 * port clash or to make minutes pass quickly. rec.take() empties the recorded events, so a later
 * take shows what happened since the one before.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include <future>
#include <set>

#include "runtime_fixture.h"

namespace tamsel {
namespace {

using namespace local_ai;
using namespace std::chrono_literals;
using test::write_file;
namespace fsys = std::filesystem;

class StartupTest : public test::RuntimeTest {};

TEST_F(StartupTest, CachedModelStartsWithTheKeyInItsEnvironmentAndWaitsForReadiness) {
  enable("gemma4-e2b-it-local");
  script(R"({"not_ready": 2})");
  // The files are created out of name order: a-model.gguf is the one expected after --model
  // although b-model.gguf was there first. 0-mmproj-f16.gguf sorts before both and still has to be
  // passed over.
  put_weights("gemma4-e2b-it-local", "b-model.gguf");
  const fsys::path first = put_weights("gemma4-e2b-it-local", "a-model.gguf");
  put_weights("gemma4-e2b-it-local", "0-mmproj-f16.gguf");
  auto ep = ensure_local_runtime(rec.host, state, "gemma4-e2b-it-local");
  ASSERT_TRUE(ep) << ep.error().display();
  // Cuts the 17 characters of scheme and address, leaving the port as text. The next line puts the
  // URL together again, which proves that the part cut off really was that prefix.
  const std::string port = ep->base_url.substr(std::string("http://127.0.0.1:").size());
  EXPECT_EQ(ep->base_url, "http://127.0.0.1:" + port);
  EXPECT_EQ(ep->model, "gemma4-e2b-it-local");
  ASSERT_EQ(ep->api_key.size(), 64u);
  // With the length check above this means 64 lowercase hexadecimal digits, the text form of 32
  // bytes.
  EXPECT_EQ(ep->api_key.find_first_not_of("0123456789abcdef"), std::string::npos);

  auto starts = log_of("start");
  // One entry means one process was launched. The ASSERT also guards the indexing below, which
  // would be undefined on an empty vector.
  ASSERT_EQ(starts.size(), 1u);
  const json::Value& start = starts[0];
  // Host and port are in the environment only: the command line is every user's to read.
  EXPECT_EQ(strings(*start.find("argv")),
            (std::vector<std::string>{"--model", first.string(), "--reasoning", "off", "--reasoning-format", "none",
                                      "--ctx-size", "16384", "--n-gpu-layers", "999"}));
  const json::Value& env = *start.find("env");
  EXPECT_EQ(env.find("LLAMA_ARG_HOST")->as_string(), "127.0.0.1");
  EXPECT_EQ(env.find("LLAMA_ARG_PORT")->as_string(), port);
  EXPECT_EQ(env.find("LLAMA_CACHE")->as_string(), cache.string());
  EXPECT_EQ(env.find("LLAMA_API_KEY")->as_string(), ep->api_key);
  // A server found on PATH brings no libraries of its own.
  auto inherited = [&](const char* name) -> std::string {
    // getenv gives null for an unset variable, and a std::string must not be built from null. Both
    // lambdas use the same marker, so a variable missing on both sides compares equal.
    const char* v = std::getenv(name);
    return v ? v : "(unset)";
  };
  auto value = [&](const char* name) -> std::string {
    auto* v = env.find(name);
    return v ? v->as_string() : "(unset)";
  };
  EXPECT_EQ(value("LD_LIBRARY_PATH"), inherited("LD_LIBRARY_PATH"));
  EXPECT_EQ(value("PATH"), inherited("PATH"));
  EXPECT_EQ(env.find("DYLD_LIBRARY_PATH"), nullptr);
  // The server must be a direct child of this process, not a grandchild behind a shell or helper.
  EXPECT_EQ(start.find("ppid")->as_uint(), static_cast<uint64_t>(::getpid()));

  // Every probe carries the key; the two 503 replies were polled again.
  std::vector<std::string> probes;
  // Joins the key check and the reply code into one text such as "ok 503", so a single comparison
  // covers order, number and key of the probes.
  for (auto& r : log_of("request")) probes.push_back(r.find("auth")->as_string() + " " + json::write(*r.find("status")));
  EXPECT_EQ(probes, (std::vector<std::string>{"ok 503", "ok 503", "ok 200"}));

  auto events = rec.take();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].first, "local-ai-status");
  EXPECT_EQ(field(events[0].second, "download_state"), "\"starting\"");
  EXPECT_EQ(field(events[0].second, "port"), port);
  EXPECT_EQ(field(events[0].second, "resolved_model_cached"), "true");
  EXPECT_EQ(events[1].first, "local-ai-download-progress");
  // The progress event carries the same JSON as the status event before it, so a listener to
  // either name sees the same state.
  EXPECT_EQ(events[1].second, events[0].second);
  EXPECT_EQ(events[2].first, "local-ai-status");
  EXPECT_EQ(field(events[2].second, "running"), "true");
  EXPECT_EQ(field(events[2].second, "download_state"), "\"running\"");
  // With the weights in the cache, downloaded and total agree with the model's size, so progress
  // computed from them reads as complete.
  for (auto key : {"downloaded_bytes", "total_bytes", "resolved_model_size_bytes"})
    EXPECT_EQ(field(events[2].second, key), "3349514112") << key;
  // The key goes to the caller in the endpoint and to the server in its environment. Event
  // payloads and the argument list, which others can read, must not contain it.
  for (auto& e : events) EXPECT_EQ(e.second.find(ep->api_key), std::string::npos);
  for (auto& a : strings(*start.find("argv"))) EXPECT_EQ(a.find(ep->api_key), std::string::npos);

  // A second request for the running model answers at once, silently.
  auto again = ensure_local_runtime(rec.host, state, "gemma4-auto-local");  // stands for the selection
  ASSERT_TRUE(again);
  EXPECT_TRUE(rec.take().empty());
  auto same = ensure_local_runtime(rec.host, state, "gemma4-e2b-it-local");
  ASSERT_TRUE(same);
  EXPECT_EQ(same->base_url, ep->base_url);
  EXPECT_EQ(same->api_key, ep->api_key);
  EXPECT_TRUE(rec.take().empty());
  // Still the one start from the top of the test: neither repeated call launched a second server.
  EXPECT_EQ(log_of("start").size(), 1u);
  // Without the key the server refuses.
  EXPECT_EQ(http_readiness_probe(*models::model_http_client(), ep->base_url + "/v1/models", "wrong"), 401);
}

// A listener of another program (127.0.0.1 unless told; an IPv6 address takes IPv4 as
// well) that answers every request with 200 and keeps every byte it got.
class Squatter {
 public:
  // Tries the address as IPv4 first and falls back to IPv6, so "::" takes the second branch.
  // Failures are reported with EXPECT because ASSERT returns from the function, which a
  // constructor does not allow.
  explicit Squatter(const char* address = "127.0.0.1") {
    // The braces zero the whole structure. The port therefore stays 0, which asks the kernel to
    // pick a free one at bind.
    sockaddr_storage storage{};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    // Must match the family in use: bind reads it as the address size, and getsockname takes it as
    // the room available and writes back the size used.
    socklen_t len = sizeof *v4;
    if (::inet_pton(AF_INET, address, &v4->sin_addr) == 1) {
      v4->sin_family = AF_INET;
    } else {
      EXPECT_EQ(::inet_pton(AF_INET6, address, &v6->sin6_addr), 1) << address;
      v6->sin6_family = AF_INET6;
      len = sizeof *v6;
    }
    fd_ = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (storage.ss_family == AF_INET6) {
      // Turning the IPv6-only option off lets a socket on "::" receive IPv4 connections too,
      // including those to 127.0.0.1. It has to be set before bind to take effect.
      int only = 0;
      ::setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
    }
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&storage), len), 0) << address;
    EXPECT_EQ(::listen(fd_, 16), 0);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&storage), &len);
    // The kernel's choice, read back through getsockname, is in network byte order and sits in the
    // structure of the family that was bound.
    port_ = ntohs(storage.ss_family == AF_INET ? v4->sin_port : v6->sin6_port);
    // Started in the constructor's body, when the socket is listening and the members are built.
    // That is why the thread can use mutex_ and received_ although they are declared after
    // thread_.
    thread_ = std::thread([this] {
      for (;;) {
        // Blocks until a client connects. The shutdown in the destructor makes it fail, and that
        // failure is what ends the thread.
        int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return;
        char buf[4096];
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n > 0) {
          std::lock_guard l(mutex_);
          received_.append(buf, static_cast<std::size_t>(n));
        }
        // Content-Length 2 matches the body "{}". The send leaves out the terminating zero of the
        // array, and MSG_NOSIGNAL keeps a client that has already gone from ending the test
        // process with SIGPIPE.
        const char reply[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
        ::send(c, reply, sizeof reply - 1, MSG_NOSIGNAL);
        ::close(c);
      }
    });
  }
  // The order matters: shutdown wakes the blocked accept, join waits for the thread, and then the
  // descriptor is closed. Closing first could let its number be reused while the thread still
  // accepts on it, and destroying a thread that was not joined terminates the program.
  ~Squatter() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  uint16_t port() const { return port_; }
  // Returns a copy made under the lock, because the accepting thread may append at the same
  // moment.
  std::string received() {
    std::lock_guard l(mutex_);
    return received_;
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::string received_;
};

TEST_F(StartupTest, AnotherProgramOnThePortGetsNoKeyAndNoTextAndTheServerMovesOn) {
  enable();
  put_weights("gemma4-e2b-it-local");
  Squatter squatter;
  // The first port handed out is the one the other program holds.
  std::vector<uint16_t> handed;
  // The first call returns the squatter's port, later ones a really free port. Each port given out
  // is kept in handed, so its size is the number of tries and handed[1] is where the server must
  // end up.
  state.deps.pick_port = [&]() -> AppResult<uint16_t> {
    auto p = handed.empty() ? AppResult<uint16_t>(squatter.port()) : pick_free_port();
    if (p) handed.push_back(*p);
    return p;
  };
  // The two pieces are streamed as the answer and must come back joined as "Mara crossed." further
  // down.
  script(R"({"chat": ["Mara ", "crossed."]})");
  auto ep = ensure_local_runtime(rec.host, state, "gemma4-e2b-it-local");
  ASSERT_TRUE(ep) << ep.error().display();
  // Two tries: the occupied port was given up and the next one worked. The ASSERT also protects
  // the uses of handed[1].
  ASSERT_EQ(handed.size(), 2u);
  EXPECT_NE(handed[1], squatter.port());
  EXPECT_EQ(ep->base_url, "http://127.0.0.1:" + std::to_string(handed[1]));
  EXPECT_EQ(state.status.port, handed[1]);
  EXPECT_TRUE(state.status.running);

  // The manuscript goes to the server that was started, with the key.
  const std::string manuscript = "The ferry left at dawn with Mara on board.";
  auto client = models::model_http_client();
  ASSERT_TRUE(client);
  auto response = models::send_and_check(*client, models::build_local_json_request(*ep, "sys", manuscript, {}),
                                         "gemma_local", models::ErrorTemplate::Extract);
  ASSERT_TRUE(response) << response.error().display();
  // The callback turns each piece of stream data into text and ignores its first argument.
  // read_plain_text returns the pieces put together.
  auto text = models::read_plain_text(*response, [](std::string_view, std::string_view d) {
    return models::parse_local_stream_line(d);
  });
  ASSERT_TRUE(text) << text.error().display();
  EXPECT_EQ(*text, "Mara crossed.");
  // Stays false unless a logged request holds the manuscript in its body and was marked "ok" for
  // its key. Entries without a body are skipped by the null test on b.
  bool server_got_it = false;
  for (auto& r : log_of("request"))
    if (auto* b = r.find("body"); b && b->as_string().find(manuscript) != std::string::npos)
      server_got_it = r.find("auth")->as_string() == "ok";
  EXPECT_TRUE(server_got_it);

  // The other program saw nothing at all: no probe, no key, no text.
  const std::string seen = squatter.received();
  EXPECT_EQ(seen.find(ep->api_key), std::string::npos);
  EXPECT_EQ(seen.find(manuscript), std::string::npos);
  EXPECT_EQ(seen, "");
  // The server held is the one started on the second port (the first was stopped, perhaps
  // before it got to log its start).
  auto starts = log_of("start");
  ASSERT_FALSE(starts.empty());
  EXPECT_EQ(starts.back().find("env")->find("LLAMA_ARG_PORT")->as_string(), std::to_string(handed[1]));
  // Ties the log to the state: the process that logged the second port is the one now held, not a
  // leftover of the first try.
  EXPECT_EQ(starts.back().find("pid")->as_uint(), static_cast<uint64_t>(held_pid()));
}

TEST_F(StartupTest, APortTakenAtEveryTryIsTheStartupError) {
  enable();
  put_weights("gemma4-e2b-it-local");
  // The server's own address, and the wildcards that receive its connections too.
  for (const char* address : {"127.0.0.1", "0.0.0.0", "::"}) {
    // Built anew for each address, so each round has its own listener and port. The one before is
    // closed at the end of its round.
    Squatter squatter(address);
    int tries = 0;
    // Always offers the occupied port, so no try can succeed and the counter shows where the
    // attempts stop.
    state.deps.pick_port = [&]() -> AppResult<uint16_t> {
      ++tries;
      return squatter.port();
    };
    auto ep = ensure_local_runtime(rec.host, state, "gemma4-e2b-it-local");
    ASSERT_FALSE(ep) << address;
    EXPECT_EQ(ep.error().display(),
              "other: Local Gemma runtime could not start: another program was listening on its port at each of 3 "
              "tries.")
        << address;
    EXPECT_EQ(tries, 3) << address;
    // No process may stay behind after the last try; held_pid() gives -1 when no server is held.
    EXPECT_EQ(held_pid(), -1) << address;
    EXPECT_EQ(state.status.download_state, "error") << address;
    EXPECT_EQ(state.status.last_error, ep.error().display()) << address;
    // Even a listener on a wildcard address, which would receive the probe, got no byte. The clash
    // has to be noticed before anything is sent.
    EXPECT_EQ(squatter.received(), "") << address;
  }
}

// Another program's listener on the port at an address that never receives the server's
// connections (the server binds 127.0.0.1) leaves the port to the server: it starts there
// at the first try.
TEST_F(StartupTest, AListenerOnAnotherLoopbackAddressDoesNotStopTheStart) {
  enable();
  put_weights("gemma4-e2b-it-local");
  Squatter elsewhere("127.0.0.2");
  int tries = 0;
  state.deps.pick_port = [&]() -> AppResult<uint16_t> {
    ++tries;
    return elsewhere.port();
  };
  auto ep = ensure_local_runtime(rec.host, state, "gemma4-e2b-it-local");
  ASSERT_TRUE(ep) << ep.error().display();
  EXPECT_EQ(tries, 1);
  EXPECT_EQ(ep->base_url, "http://127.0.0.1:" + std::to_string(elsewhere.port()));
  EXPECT_TRUE(state.status.running);
  EXPECT_EQ(log_of("start").size(), 1u);
  std::vector<std::string> probes;
  for (auto& r : log_of("request")) probes.push_back(r.find("auth")->as_string());
  // Without this the loop below would pass on an empty list and prove nothing.
  ASSERT_FALSE(probes.empty());
  for (auto& p : probes) EXPECT_EQ(p, "ok");
  EXPECT_EQ(elsewhere.received(), "");
}

TEST_F(StartupTest, TheKeyInTheServersOutputLeavesAsAPlaceholder) {
  enable();
  put_weights("gemma4-e2b-it-local");
  // The server writes its key to stderr, answers "not ready" for far longer than it lives, and
  // exits with code 1 after 0.3 seconds. The start therefore has to fail with that output in its
  // message.
  script(R"({"stderr": ["using api key {key}"], "not_ready": 1000, "exit_code": 1, "exit_after": 0.3})");
  auto ep = ensure_local_runtime(rec.host, state, "gemma4-e2b-it-local");
  ASSERT_FALSE(ep);
  auto starts = log_of("start");
  ASSERT_EQ(starts.size(), 1u);
  // ep holds an error here and no endpoint, so the key is taken from the environment the server
  // logged.
  const std::string key = starts[0].find("env")->find("LLAMA_API_KEY")->as_string();
  ASSERT_EQ(key.size(), 64u);
  EXPECT_EQ(ep.error().display(),
            "other: Local Gemma runtime exited before it was ready. Last runtime output: using api key [key]");
  EXPECT_EQ(state.status.last_error, ep.error().display());
  for (auto& e : rec.take()) EXPECT_EQ(e.second.find(key), std::string::npos) << e.first;
}

TEST_F(StartupTest, AutoSelectionAsksForTheAutomaticChoice) {
  // 32 GiB: the automatic choice is E4B, whatever is cached.
  enable();
  put_weights("gemma4-e4b-it-local");
  auto ep = ensure_local_runtime(rec.host, state, "gemma4-auto-local");
  ASSERT_TRUE(ep) << ep.error().display();
  // The endpoint names the model that was resolved, while selected_model in the status keeps the
  // "auto" id from the settings.
  EXPECT_EQ(ep->model, "gemma4-e4b-it-local");
  EXPECT_EQ(state.status.selected_model, "gemma4-auto-local");
  EXPECT_EQ(state.status.recommended_model, "gemma4-e4b-it-local");
  // The settings select 12B: "auto" now means 12B; another id is taken as asked.
  enable("gemma4-12b-it-local");
  put_weights("gemma4-12b-it-local");
  auto big = ensure_local_runtime(rec.host, state, "gemma4-auto-local");
  ASSERT_TRUE(big) << big.error().display();
  EXPECT_EQ(big->model, "gemma4-12b-it-local");
  // The same request succeeded with 32 GiB a moment ago. With 15 GiB the selected 12B is refused
  // outright and not swapped for a smaller model.
  machine.memory = 15 * kGiB;
  auto refused = ensure_local_runtime(rec.host, state, "gemma4-auto-local");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "invalid argument: This device does not have enough memory or free disk for Local Gemma.");
}

TEST_F(StartupTest, DownloadIsReportedUntilTheWeightsArrive) {
  enable();
  machine.memory = 15 * kGiB;  // auto gives E2B, and the context is the small one
  // The file grows to 1000 and then 200000 bytes at 0.6 second intervals, leaving time for both
  // sizes to be seen. No weights were put in the cache, which is why the arguments below begin
  // with -hf and a repository.
  script(R"({"download": {"steps": [1000, 200000], "interval": 0.6, "name": "gemma-4-E2B-it-qat-q4_0.gguf"},
             "not_ready": 1})");
  auto ep = ensure_local_runtime(rec.host, state, "gemma4-auto-local");
  ASSERT_TRUE(ep) << ep.error().display();
  auto argv = strings(*log_of("start")[0].find("argv"));
  EXPECT_EQ(argv, (std::vector<std::string>{"-hf", "google/gemma-4-E2B-it-qat-q4_0-gguf", "--no-mmproj",
                                            "--reasoning", "off", "--reasoning-format", "none", "--ctx-size",
                                            "8192", "--n-gpu-layers", "999"}));
  std::vector<std::string> states;
  std::set<std::string> partial_counts;
  for (auto& [name, payload] : rec.take()) {
    if (name != "local-ai-status") continue;
    std::string st = field(payload, "download_state");
    // Repeated states are folded into one, so the comparison below depends on the order of the
    // phases and not on how many status events each phase produced.
    if (states.empty() || states.back() != st) states.push_back(st);
    if (st == "\"downloading\"") partial_counts.insert(field(payload, "downloaded_bytes"));
  }
  EXPECT_EQ(states, (std::vector<std::string>{"\"downloading\"", "\"starting\"", "\"running\""}));
  // Only sizes seen in the repository folder, never above the catalogue size.
  for (auto& c : partial_counts) EXPECT_TRUE(c == "null" || c == "1000" || c == "200000") << c;
  // Which size is seen depends on when the folder is looked at, so either will do. "null" alone
  // would mean that progress was never reported.
  EXPECT_TRUE(partial_counts.count("1000") || partial_counts.count("200000"));
}

// Scripts twenty stderr lines: 11 numbered ones, an empty one, a blank one, "  padded 14  ", 600
// times x, one with a bad byte, then 17 to 20. The server exits with code 3 after 0.6 seconds
// without having become ready.
std::string twenty_lines_script() {
  std::string lines;
  for (int i = 1; i <= 11; ++i) lines += "\"line " + std::to_string(i) + "\", ";
  lines += R"("", "   ", "  padded 14  ", ")" + std::string(600, 'x') + R"(", "bad \udcff byte", )";
  lines += R"("line 17", "line 18", "line 19", "line 20")";
  return R"({"stderr": [)" + lines + R"(], "exit_code": 3, "exit_after": 0.6, "not_ready": 1000})";
}

std::string twenty_lines_tail() {
  return "line 11 | padded 14 | " + std::string(500, 'x') + "... | bad \xEF\xBF\xBD byte | line 17 | line 18 | line 19 | line 20";
}

TEST_F(StartupTest, ServerThatExitsWhileLoadingFailsWithItsLastLines) {
  enable();
  put_weights("gemma4-e2b-it-local");
  script(twenty_lines_script());
  auto ep = ensure_local_runtime(rec.host, state, "gemma4-e2b-it-local");
  ASSERT_FALSE(ep);
  const std::string expected =
      "other: Local Gemma runtime exited before it was ready. Last runtime output: " + twenty_lines_tail();
  EXPECT_EQ(ep.error().display(), expected);
  EXPECT_EQ(held_pid(), -1);
  // The failure is the status, announced.
  EXPECT_EQ(state.status.download_state, "error");
  EXPECT_EQ(state.status.last_error, expected);
  EXPECT_FALSE(state.status.running);
  EXPECT_EQ(state.status.port, std::nullopt);
  // last_emitted is the status announced last. If it equals the slot, listeners have been told of
  // the failure and not just the caller.
  EXPECT_EQ(*state.last_emitted, state.status);
}

// Runs the start on a clock that moves when the code under test sleeps. Waiting eight minutes then
// takes a real millisecond or so per pause, plus the first longer one. The server process is still
// real, but the probe and the port check are answered here.
class ClockedStartupTest : public StartupTest {
 protected:
  ClockedStartupTest() {
    state.deps.now = [this] { return now; };
    state.deps.sleep = [this](std::chrono::milliseconds d) {
      // The first pause lasts until the server has written its output, and a little more
      // for it to be read.
      if (slept == 0ms) {
        test::wait_until([&] { return !log_of("start").empty(); });
        std::this_thread::sleep_for(200ms);
      }
      // A short real pause gives the server and the threads reading its output a chance to run.
      // Without it the loop could reach its deadline before they had done anything.
      std::this_thread::sleep_for(1ms);
      // slept and now grow by the same amount, so slept is exactly the time the code under test
      // believes it has waited.
      slept += d;
      now += d;
    };
    state.deps.probe = [this](const models::HttpClient&, const std::string& url,
                              const std::string& key) -> std::optional<long> {
      // Keeps the URL and key of each probe for the tests. The 503 keeps the start waiting, so it
      // can end only by deadline or failure.
      probes.emplace_back(url, key);
      return 503;
    };
    // The probe reaches no server here, so who listens on the port does not matter.
    state.deps.port_listener = [](uint16_t, pid_t) { return sys::PortListener::Owned; };
  }
  std::chrono::steady_clock::time_point now{std::chrono::hours(10)};
  std::chrono::milliseconds slept{0};
  std::vector<std::pair<std::string, std::string>> probes;
};

TEST_F(ClockedStartupTest, TimesOutAfterEightMinutesWhenCached) {
  enable();
  put_weights("gemma4-e2b-it-local");
  script(R"({"stderr": ["loading model", "  "]})");
  auto ep = ensure_local_runtime(rec.host, state, "gemma4-e2b-it-local");
  ASSERT_FALSE(ep);
  EXPECT_EQ(ep.error().display(),
            "other: Timed out waiting for Local Gemma runtime to load. First launch can take a long time because "
            "the model weights are several GB. Last runtime output: loading model");
  // 20 rounds half a second apart, then every 2 seconds until 480 s.
  EXPECT_EQ(slept, 480s);
  // One probe goes with each pause: 20 pauses of 0.5 s make 10 s, and the remaining 470 s in steps
  // of 2 s make 235.
  EXPECT_EQ(probes.size(), 20u + 235u);
  EXPECT_EQ(probes[0].first.substr(0, 17), "http://127.0.0.1:");
  EXPECT_EQ(probes[0].first.substr(probes[0].first.size() - 10), "/v1/models");
  EXPECT_EQ(probes[0].second.size(), 64u);
  EXPECT_EQ(held_pid(), -1);
  EXPECT_EQ(log_of("start").size(), 1u);
}

TEST_F(ClockedStartupTest, TimesOutWithoutATailWhenDownloading) {
  enable();
  // This limit applies because no weights are cached. The message accordingly says "download and
  // load", and it has no output part since the server was given nothing to print.
  state.deps.download_deadline = 30s;
  auto ep = ensure_local_runtime(rec.host, state, "gemma4-e2b-it-local");
  ASSERT_FALSE(ep);
  EXPECT_EQ(ep.error().display(),
            "other: Timed out waiting for Local Gemma runtime to download and load. First launch can take a long "
            "time because the model weights are several GB.");
  EXPECT_EQ(state.status.download_state, "error");
}

TEST_F(StartupTest, ServerEndedAtTheFirstLook) {
  enable();
  // Makes the first look at the child report an exit whatever the real process is doing, which
  // avoids a race with a process that ends by itself.
  machine.forced_child = sys::ChildStatus{sys::ChildStatus::State::Exited, "exit code: 1"};
  auto ep = ensure_local_runtime(rec.host, state, "gemma4-e2b-it-local");
  // Cleared before the first ASSERT, which returns on failure and would leave the forced status in
  // place for the clean-up.
  machine.forced_child.reset();
  ASSERT_FALSE(ep);
  EXPECT_EQ(ep.error().display(), "other: llama-server exited before startup: exit code: 1");
  EXPECT_EQ(held_pid(), -1);
  EXPECT_EQ(state.status.download_state, "error");
  EXPECT_EQ(state.status.last_error, ep.error().display());
}

TEST_F(StartupTest, ProgramThatCannotBeExecutedIsAnIoError) {
  enable();
  const fsys::path bin = dir.path() / "bin";
  // The file exists and gets execute permission, so the lookup finds it, but its interpreter is
  // missing. The exec then fails with ENOENT, number 2, although the program file itself is there.
  write_file(bin / "llama-server", "#!/nonexistent/interpreter\n");
  fsys::permissions(bin / "llama-server", fsys::perms::owner_all);
  state.deps.lookup.path_variable = [bin] { return std::optional<std::string>(bin.string()); };
  auto ep = ensure_local_runtime(rec.host, state, "gemma4-e2b-it-local");
  ASSERT_FALSE(ep);
  EXPECT_EQ(ep.error().display(), "io: No such file or directory (os error 2)");
  EXPECT_EQ(held_pid(), -1);
}

TEST_F(StartupTest, RefusalsBeforeTheLaunchLeaveTheStatusAlone) {
  struct Case {
    std::string name;
    // An ASSERT inside such a function leaves just that function; the test goes on with the checks
    // of the case.
    std::function<void()> arrange;
    std::string model;
    std::string expected;
  };
  // The cases run in this order on one fixture, and what one arranges is still there for the next.
  const std::vector<Case> cases{
      {"disabled", [this] { ASSERT_TRUE(write_local_ai_settings(rec.host, {false, "gemma4-e2b-it-local"})); },
       "gemma4-e2b-it-local", "invalid argument: Local Gemma is disabled. Open AI Settings to enable it."},
      {"unknown model", [this] { enable(); }, "gemma4-unknown",
       "invalid argument: This device does not have enough memory or free disk for Local Gemma."},
      {"too little memory", [this] { enable(); machine.memory = 4 * kGiB; }, "gemma4-e2b-it-local",
       "invalid argument: This device does not have enough memory or free disk for Local Gemma."},
      {"no program", [this] {
         enable();
         // Undoes the 4 GiB of the case before, so that memory is no longer a reason to refuse and
         // the missing program is what gets reported.
         machine.memory = 32 * kGiB;
         state.deps.lookup.path_variable = [] { return std::optional<std::string>("/nonexistent"); };
       },
       "gemma4-e2b-it-local",
       "invalid argument: Tamsel is missing its bundled Local Gemma runtime. Developers: build llama.cpp's "
       "llama-server and put it, with its shared libraries, beside the tamsel executable, in binaries/ or on "
       "PATH before packaging."},
  };
  for (const auto& c : cases) {
    c.arrange();
    auto ep = ensure_local_runtime(rec.host, state, c.model);
    ASSERT_FALSE(ep) << c.name;
    EXPECT_EQ(ep.error().display(), c.expected) << c.name;
    EXPECT_TRUE(rec.take().empty()) << c.name;
    // Compared with the initial status after each case, so a refusal that touched the status would
    // show at once under its own name.
    EXPECT_EQ(state.status, initial_local_ai_status()) << c.name;
  }
  EXPECT_TRUE(log_of("start").empty());
}

TEST_F(StartupTest, OverlappingCallersShareOneServerAndNoneIsServedBeforeItAnswers) {
  enable();
  put_weights("gemma4-e2b-it-local");
  script(R"({"not_ready": 3})");
  std::atomic<bool> answered{false};
  // Wraps the real probe and notes the first 200 before returning it. A caller that gets the
  // endpoint because of that reply is therefore sure to read answered as true.
  state.deps.probe = [&](const models::HttpClient& client, const std::string& url, const std::string& key) {
    auto code = http_readiness_probe(client, url, key);
    if (code && *code == 200) answered = true;
    return code;
  };
  machine.memory = 12 * kGiB;  // auto gives E2B too
  std::vector<std::future<std::pair<bool, std::string>>> callers;
  // Callers start 0, 100, 200 and 300 ms in, while the server still replies that it is not ready.
  // Even ones ask for "auto", odd ones for E2B by name, and both mean the same model. i is copied
  // because the loop moves on while the threads run.
  for (int i = 0; i < 4; ++i)
    callers.push_back(std::async(std::launch::async, [&, i] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100 * i));
      auto ep = ensure_local_runtime(rec.host, state, i % 2 ? "gemma4-e2b-it-local" : "gemma4-auto-local");
      bool was_ready = answered.load();
      // A failure is put in the same string as an endpoint, so one caller that fails while others
      // succeed makes the set below larger than one.
      return std::make_pair(was_ready, ep ? ep->base_url + " " + ep->api_key : ep.error().display());
    }));
  std::set<std::string> endpoints;
  for (auto& f : callers) {
    auto [was_ready, endpoint] = f.get();
    EXPECT_TRUE(was_ready);
    endpoints.insert(endpoint);
  }
  EXPECT_EQ(endpoints.size(), 1u) << *endpoints.begin();
  EXPECT_EQ(log_of("start").size(), 1u);
}

TEST_F(StartupTest, ServerOutlivesTheThreadThatStartedIt) {
  enable();
  put_weights("gemma4-e2b-it-local");
  std::thread task([&] { ASSERT_TRUE(ensure_local_runtime(rec.host, state, "gemma4-e2b-it-local")); });
  // From here the thread that started the server is gone. The half second below gives a server
  // tied to that thread time to end.
  task.join();
  const pid_t pid = held_pid();
  ASSERT_GT(pid, 0);
  std::this_thread::sleep_for(500ms);
  // Reaping comes before the signal test, because a process that has ended but is not yet
  // collected would still answer kill(pid, 0).
  reap_dead_runtime(state);
  EXPECT_EQ(held_pid(), pid);
  EXPECT_EQ(::kill(pid, 0), 0);
}

TEST_F(StartupTest, AnotherModelReplacesTheRunningServer) {
  enable();
  put_weights("gemma4-e2b-it-local");
  put_weights("gemma4-e4b-it-local");
  auto first = ensure_local_runtime(rec.host, state, "gemma4-e2b-it-local");
  ASSERT_TRUE(first);
  const pid_t old_pid = held_pid();
  rec.take();
  auto second = ensure_local_runtime(rec.host, state, "gemma4-e4b-it-local");
  ASSERT_TRUE(second);
  EXPECT_NE(second->base_url, first->base_url);
  EXPECT_NE(second->api_key, first->api_key);
  // Signal 0 sends nothing and just asks whether the process exists. -1 shows that the old server
  // has ended and has also been collected.
  EXPECT_EQ(::kill(old_pid, 0), -1);
  auto events = rec.take();
  ASSERT_GE(events.size(), 2u);
  // The stop is announced first, still under the old model's name and without a port. The next
  // event already belongs to the new model and its port.
  EXPECT_EQ(field(events[0].second, "running"), "false");
  EXPECT_EQ(field(events[0].second, "port"), "null");
  EXPECT_EQ(field(events[0].second, "resolved_model"), "\"gemma4-e2b-it-local\"");
  EXPECT_EQ(field(events[1].second, "resolved_model"), "\"gemma4-e4b-it-local\"");
  EXPECT_EQ(field(events[1].second, "port"), second->base_url.substr(17));
}

TEST_F(StartupTest, ReapingForgetsAServerThatEnded) {
  enable();
  put_weights("gemma4-e2b-it-local");
  ASSERT_TRUE(ensure_local_runtime(rec.host, state, "gemma4-e2b-it-local"));
  const pid_t pid = held_pid();
  ::kill(pid, SIGTERM);
  // The signal acts some time after kill returns, so reaping is repeated for up to 2 seconds until
  // the server is let go.
  test::wait_until([&] {
    reap_dead_runtime(state);
    return held_pid() == -1;
  }, 2000ms);
  EXPECT_EQ(held_pid(), -1);
  // The status is left for the next computation to correct.
  EXPECT_TRUE(state.status.running);
}

}  // namespace
}  // namespace tamsel
