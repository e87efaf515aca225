#include "sys/listening_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace tamsel::sys {
namespace {

// A TCP listener on `address` (IPv4 or IPv6 text) at `port` (0 for any free one).
class Listener {
 public:
  Listener(const std::string& address, uint16_t port, bool v6only = false) {
    sockaddr_storage storage{};
    socklen_t len = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
      v4->sin_family = AF_INET;
      v4->sin_port = htons(port);
      len = sizeof *v4;
    } else if (::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
      v6->sin6_family = AF_INET6;
      v6->sin6_port = htons(port);
      len = sizeof *v6;
    }
    fd_ = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    if (storage.ss_family == AF_INET6) {
      int only = v6only ? 1 : 0;
      ::setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
    }
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&storage), len) != 0 || ::listen(fd_, 4) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&storage), &len) != 0) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
    port_ = ntohs(storage.ss_family == AF_INET ? v4->sin_port : v6->sin6_port);
  }
  ~Listener() { close(); }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// Another process ("sleep"), holding the given descriptors and nothing else of ours.
class Stranger {
 public:
  explicit Stranger(std::vector<int> fds) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int target = 3;
    for (int fd : fds) posix_spawn_file_actions_adddup2(&actions, fd, target++);
    char sleep[] = "sleep";
    char seconds[] = "60";
    char* argv[] = {sleep, seconds, nullptr};
    if (::posix_spawnp(&pid_, "sleep", &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Stranger() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

bool has_ipv6() {
  Listener probe("::1", 0);
  return probe.ok();
}

// Which listeners count: only those that receive connections made to 127.0.0.1, the
// address the local server binds. Each listener is held by another process; the answer
// is asked once for this process (which holds nothing there) and once for that process.
TEST(PortListener, OnlyListenersThatReceiveTheServersConnectionsCount) {
  struct Case {
    const char* name;
    const char* address;
    bool v6only;
    bool counts;
  };
  const Case cases[] = {
      {"the server's address", "127.0.0.1", false, true},
      {"the IPv4 wildcard", "0.0.0.0", false, true},
      {"another loopback address", "127.0.0.2", false, false},
      {"the IPv6 wildcard, also taking IPv4", "::", false, true},
      {"the IPv6 wildcard, IPv6 only", "::", true, false},
      {"the IPv6 loopback", "::1", false, false},
      {"the server's address as IPv4-mapped", "::ffff:127.0.0.1", false, true},
      {"another address as IPv4-mapped", "::ffff:127.0.0.2", false, false},
  };
  const bool ipv6 = has_ipv6();
  for (const Case& c : cases) {
    if (!ipv6 && std::strchr(c.address, ':')) continue;
    Listener listener(c.address, 0, c.v6only);
    ASSERT_TRUE(listener.ok()) << c.name << ": " << std::strerror(errno);
    Stranger stranger({listener.fd()});
    ASSERT_GT(stranger.pid(), 0);
    listener.close();
    const PortListener nobody_here = c.counts ? PortListener::Other : PortListener::None;
    const PortListener theirs = c.counts ? PortListener::Owned : PortListener::None;
    EXPECT_EQ(port_listener(INADDR_LOOPBACK, listener.port(), stranger.pid()), theirs) << c.name;
    EXPECT_EQ(port_listener(INADDR_LOOPBACK, listener.port(), ::getpid()), nobody_here) << c.name;
  }
  if (!ipv6) GTEST_SKIP() << "this machine has no IPv6 loopback: only the IPv4 rows ran";
}

// Another program's listener on 127.0.0.2 beside the server's own socket on 127.0.0.1,
// at the same port, leaves the port to the server; one on 127.0.0.1 does not.
TEST(PortListener, AListenerOnAnotherAddressBesideTheServersSocketIsLeftOut) {
  Listener own("127.0.0.1", 0);
  ASSERT_TRUE(own.ok());
  Listener beside("127.0.0.2", own.port());
  ASSERT_TRUE(beside.ok()) << std::strerror(errno);
  Stranger stranger({beside.fd()});
  ASSERT_GT(stranger.pid(), 0);
  beside.close();
  EXPECT_EQ(port_listener(INADDR_LOOPBACK, own.port(), ::getpid()), PortListener::Owned);
  EXPECT_EQ(port_listener(INADDR_LOOPBACK, own.port(), stranger.pid()), PortListener::Other);
}

}  // namespace
}  // namespace tamsel::sys
