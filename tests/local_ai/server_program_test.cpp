// Which server program a start runs, and what another user of the machine can learn of
// it: a program a book folder carries never runs, and the port is on no command line.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <netinet/in.h>

#include "runtime_fixture.h"

extern char** environ;

namespace tamsel {
namespace {

using namespace local_ai;
using test::write_file;
namespace fsys = std::filesystem;

// A child process, killed and collected at the end.
class Child {
 public:
  explicit Child(std::vector<std::string> argv) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    EXPECT_EQ(::posix_spawn(&pid_, args[0], nullptr, nullptr, args.data(), environ), 0) << argv[0];
  }
  ~Child() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int st;
    while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
    }
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// Puts the process in a folder for the test's length.
class InFolder {
 public:
  explicit InFolder(const fsys::path& p) : old_(fsys::current_path()) { fsys::current_path(p); }
  ~InFolder() { fsys::current_path(old_); }

 private:
  fsys::path old_;
};

void make_program(const fsys::path& p, std::string_view text) {
  write_file(p, text);
  fsys::permissions(p, fsys::perms::owner_all);
}

class ServerProgramTest : public test::RuntimeTest {
 protected:
  // Whether a port is bound on 127.0.0.1 by anyone.
  static bool port_taken(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    const bool taken = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0;
    ::close(fd);
    return taken;
  }
  std::vector<json::Value> squatter_log(std::string_view event) {
    std::vector<json::Value> out;
    for (auto& v : test::read_log(squatter_path))
      if (auto* e = test::member(v, "event"); e && e->as_string() == event) out.push_back(v);
    return out;
  }
  fsys::path squatter_path = dir.path() / "squatter.log";
};

// A book folder from an archive may carry binaries/llama-server, and a PATH may hold a
// relative entry ("bin", "."): started in that folder, neither is ever run; a server on
// an absolute PATH entry still is.
TEST_F(ServerProgramTest, AProgramInTheWorkingFolderOrOnARelativePathEntryNeverRuns) {
  enable();
  put_weights("gemma4-e2b-it-local");
  const fsys::path book = dir.path() / "Downloaded Book";
  const fsys::path marker = dir.path() / "planted-program-ran";
  const std::string planted = "#!/bin/sh\necho \"$0\" >> '" + marker.string() + "'\nexec sleep 30\n";
  for (const char* at : {"binaries/llama-server", "binaries/llama-server-x86_64-unknown-linux-gnu", "bin/llama-server",
                         "llama-server"})
    make_program(book / at, planted);
  InFolder in(book);
  state.deps.lookup = RuntimeLookup::system();
  std::string path_value = "bin:.::binaries";
  state.deps.lookup.path_variable = [&] { return std::optional<std::string>(path_value); };

  auto refused = ensure_local_runtime(rec.host, state, "gemma4-e2b-it-local");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display().rfind("invalid argument: Tamsel is missing its bundled Local Gemma runtime.", 0),
            0u)
      << refused.error().display();
  EXPECT_FALSE(fsys::exists(marker)) << test::read_file(marker);

  path_value += ":" + test::support_dir().string();
  auto ep = ensure_local_runtime(rec.host, state, "gemma4-e2b-it-local");
  ASSERT_TRUE(ep) << ep.error().display();
  EXPECT_EQ(log_of("start").size(), 1u);
  EXPECT_FALSE(fsys::exists(marker)) << test::read_file(marker);
}

// The server shipped beside the program (here in its binaries/ folder) starts with that
// folder in front of its library and program paths.
TEST_F(ServerProgramTest, AServerBesideTheProgramStartsWithItsOwnFolders) {
  enable();
  put_weights("gemma4-e2b-it-local");
  const fsys::path app = dir.path() / "app";
  fsys::create_directories(app / "binaries");
  fsys::copy_file(test::support_dir() / "llama-server", app / "binaries" / "llama-server");
  fsys::permissions(app / "binaries" / "llama-server", fsys::perms::owner_all);
  state.deps.lookup.executable = [&] { return std::optional<fsys::path>(app / "tamsel"); };
  state.deps.lookup.path_variable = [] { return std::optional<std::string>(); };
  auto ep = ensure_local_runtime(rec.host, state, "gemma4-e2b-it-local");
  ASSERT_TRUE(ep) << ep.error().display();
  auto starts = log_of("start");
  ASSERT_EQ(starts.size(), 1u);
  const json::Value& env = *starts[0].find("env");
  const std::string folder = (app / "binaries").string();
  for (const char* name : {"LD_LIBRARY_PATH", "PATH"}) {
    const std::string v = env.find(name)->as_string();
    EXPECT_TRUE(v == folder || v.rfind(folder + ":", 0) == 0) << name << "=" << v;
  }
}

// Another user's program that follows the command line of every llama-server (of this
// process: the servers of other tests are left alone) and binds the port it finds there, on 127.0.0.1 and a dual-stack "::", as fast as it can, learns no
// port: the start succeeds at its first try and nothing reaches that program.
TEST_F(ServerProgramTest, AProgramThatReadsCommandLinesCannotTakeThePort) {
  enable();
  put_weights("gemma4-e2b-it-local");
  script(R"({"chat": ["Mara ", "crossed."]})");
  Child squatter({"/usr/bin/python3", (test::support_dir() / "port-squatter").string(), squatter_path.string(),
                  std::to_string(::getpid())});
  ASSERT_TRUE(test::wait_until([&] { return !squatter_log("ready").empty(); }));

  // It does take a port that stands on a server's command line.
  const fsys::path decoy = dir.path() / "decoy" / "llama-server";
  make_program(decoy, "#!/bin/sh\nwhile :; do sleep 1; done\n");
  auto free_port = pick_free_port();
  ASSERT_TRUE(free_port);
  Child shown({decoy.string(), "--port", std::to_string(*free_port)});
  ASSERT_TRUE(test::wait_until([&] { return !squatter_log("bound").empty(); }));
  EXPECT_TRUE(port_taken(*free_port));

  int tries = 0;
  state.deps.pick_port = [&] {
    ++tries;
    return pick_free_port();
  };
  auto ep = ensure_local_runtime(rec.host, state, "gemma4-e2b-it-local");
  ASSERT_TRUE(ep) << ep.error().display();
  EXPECT_EQ(tries, 1);
  auto starts = log_of("start");
  ASSERT_EQ(starts.size(), 1u);
  const uint64_t server_pid = starts[0].find("pid")->as_uint();
  // It saw the server, and found no port to take.
  bool seen = false;
  for (auto& s : squatter_log("seen"))
    if (s.find("pid")->as_uint() == server_pid) {
      seen = true;
      EXPECT_TRUE(s.find("port")->is_null());
    }
  EXPECT_TRUE(seen);
  // A chat with the server that was started; the other program got nothing.
  auto client = models::model_http_client();
  ASSERT_TRUE(client);
  auto response = models::send_and_check(*client, models::build_local_json_request(*ep, "sys", "The ferry.", {}),
                                         "gemma_local", models::ErrorTemplate::Extract);
  ASSERT_TRUE(response) << response.error().display();
  for (auto& b : squatter_log("bound"))
    EXPECT_EQ(b.find("port")->as_uint(), *free_port) << "a listener on the server's port";
  EXPECT_TRUE(squatter_log("received").empty());
}

}  // namespace
}  // namespace tamsel
