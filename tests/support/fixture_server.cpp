/*
 * Plays scripted HTTP replies from threads inside the test process: one thread accepts, and each
 * connection gets a worker that picks a script, reads one request, records it and answers. The
 * test's thread and the workers meet at one mutex, which guards the scripts, the recorded
 * requests, the open sockets and the stop flag. One condition variable serves the waiting test,
 * which wants requests or a closed client, and the workers' delays, which a stop cuts short. The
 * helpers at the end occupy or free loopback ports without speaking HTTP.
 */
#include "support/fixture_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <stdexcept>

namespace tamsel::testing {
namespace {

// Port 0 lets the kernel choose a free port, which getsockname then reads back into `port`. The
// caller owns the returned descriptor; on a bind or listen failure it is closed before the throw.
int bound_socket(int backlog, int* port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, backlog) != 0) {
    ::close(fd);
    throw std::runtime_error("bind/listen failed");
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  *port = ntohs(addr.sin_port);
  return fd;
}

std::string lower(std::string_view s) {
  std::string out(s);
  // tolower is undefined for negative values, which a plain char above 127 may be.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A chunk's size as its size line needs it: lower-case, without a prefix, so 255 gives "ff".
std::string hex(std::size_t n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%zx", n);
  return buf;
}

}  // namespace

std::vector<std::string> RecordedRequest::header_names() const {
  std::vector<std::string> names;
  for (const auto& h : headers) names.push_back(lower(h.first));
  return names;
}

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& h : headers)
    if (lower(h.first) == lower(name)) return h.second;
  return std::nullopt;
}

// The first piece never waits: three pieces with a delay of 50 ms go out at about 0, 50 and 100
// ms.
Script stream_script(std::vector<std::string> pieces, std::chrono::milliseconds delay) {
  Script s;
  bool first = true;
  for (auto& p : pieces) {
    s.pieces.push_back({first ? std::chrono::milliseconds(0) : delay, std::move(p)});
    first = false;
  }
  return s;
}

// The socket listens before the thread starts, so a client may connect as soon as the constructor
// returns.
FixtureServer::FixtureServer() {
  listen_fd_ = bound_socket(64, &port_);
  acceptor_ = std::thread([this] { accept_loop(); });
}

FixtureServer::FixtureServer(Script script) : FixtureServer() { push(std::move(script)); }

// Shutting the sockets down wakes workers blocked in recv or send, and the notify ends their
// pauses. The lock is released before the joins because the workers take it themselves.
FixtureServer::~FixtureServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  cv_.notify_all();
  ::shutdown(listen_fd_, SHUT_RDWR);
  // The acceptor goes first: after it has ended, workers_ can no longer grow while it is walked.
  if (acceptor_.joinable()) acceptor_.join();
  for (auto& w : workers_)
    if (w.joinable()) w.join();
  ::close(listen_fd_);
}

std::string FixtureServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FixtureServer::push(Script script) {
  std::lock_guard lock(mutex_);
  scripts_.push_back(std::move(script));
}

// `n` counts from the server's start, not from this call, so it returns at once when that many are
// already recorded.
bool FixtureServer::wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
}

std::vector<RecordedRequest> FixtureServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// Only a failed send sets the flag; a close noticed during a scripted silence does not.
bool FixtureServer::wait_for_client_close(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, timeout, [&] { return client_closed_.load(); });
}

// A delay of zero only asks whether the server is stopping. Notifies meant for other waiters do
// not shorten the sleep, since the predicate looks at stopping_ alone.
bool FixtureServer::pause(std::chrono::milliseconds d) {
  std::unique_lock lock(mutex_);
  if (d.count() <= 0) return !stopping_;
  cv_.wait_for(lock, d, [&] { return stopping_; });
  return !stopping_;
}

void FixtureServer::accept_loop() {
  for (;;) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    // The stop check and the registration share one lock: either the destructor finds this socket
    // in open_fds_, or this loop sees the stop and starts no worker.
    std::lock_guard lock(mutex_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    open_fds_.push_back(fd);
    ++connections_;
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

void FixtureServer::serve(int fd) {
  Script script;
  {
    std::lock_guard lock(mutex_);
    if (!scripts_.empty()) {
      // With scripts A and B, three connections get A, B, B. next_script_ then stays at 2, so a C
      // pushed later goes to the next connection. With no scripts at all, the default Script
      // answers.
      std::size_t i = next_script_ < scripts_.size() ? next_script_ : scripts_.size() - 1;
      script = scripts_[i];
      if (next_script_ < scripts_.size()) ++next_script_;
    }
  }
  // The request head, then a body of Content-Length bytes.
  std::string in;
  char buf[65536];
  std::size_t head_end = std::string::npos;
  while ((head_end = in.find("\r\n\r\n")) == std::string::npos) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return;
    in.append(buf, static_cast<std::size_t>(n));
  }
  RecordedRequest req;
  std::string head = in.substr(0, head_end);
  std::size_t line_end = head.find("\r\n");
  req.request_line = head.substr(0, line_end);
  std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
  std::size_t content_length = 0;
  while (pos < head.size()) {
    std::size_t e = head.find("\r\n", pos);
    if (e == std::string::npos) e = head.size();
    std::string line = head.substr(pos, e - pos);
    pos = e + 2;
    std::size_t colon = line.find(':');
    std::string name = line.substr(0, colon);
    std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    if (lower(name) == "content-length") content_length = std::stoul(value);
    req.headers.emplace_back(std::move(name), std::move(value));
  }
  // The reads above may have run past the blank line, so whatever follows its four bytes already
  // belongs to the body.
  std::string body = in.substr(head_end + 4);
  while (body.size() < content_length) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // A client that closes early still gets its request recorded, with the shorter body.
    if (n <= 0) break;
    body.append(buf, static_cast<std::size_t>(n));
  }
  req.body = std::move(body);
  {
    // Recorded before any byte is sent, so a test that has seen the reply finds its request in
    // requests().
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(req));
  }
  cv_.notify_all();

  auto send_all = [&](std::string_view bytes) {
    while (!bytes.empty()) {
      // A send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer
      // into an error instead of a SIGPIPE that would kill the test process.
      ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) {
        client_closed_ = true;
        cv_.notify_all();
        return false;
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  };
  auto silence = [&] {
    // Until the client goes away or the server stops.
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      // The 50 ms limit makes the loop look at the stop flag regularly; bytes that arrive
      // meanwhile are read and dropped.
      int r = ::poll(&p, 1, 50);
      if (!pause(std::chrono::milliseconds(0))) return;
      if (r > 0 && ::recv(fd, buf, sizeof buf, 0) <= 0) return;
    }
  };

  if (script.silent_before_head) {
    silence();
    ::close(fd);
    return;
  }
  std::string out = "HTTP/1.1 " + std::to_string(script.status) + " " + script.reason + "\r\n";
  for (const auto& [k, v] : script.headers) out += k + ": " + v + "\r\n";
  if (script.chunked) out += "Transfer-Encoding: chunked\r\n";
  out += "Connection: close\r\n\r\n";
  bool ok = send_all(out);
  if (ok && script.echo_head)
    ok = script.chunked ? send_all(hex(head.size()) + "\r\n" + head + "\r\n") : send_all(head);
  for (const Piece& p : script.pieces) {
    if (!ok) break;
    if (!pause(p.delay)) break;
    // An empty chunk would read as "0" and end the body early. The piece's delay has been waited
    // all the same, so an empty piece works as a pure pause.
    if (p.bytes.empty()) continue;
    // Chunked, "hello" goes out as "5\r\nhello\r\n".
    ok = script.chunked ? send_all(hex(p.bytes.size()) + "\r\n" + p.bytes + "\r\n")
                        : send_all(p.bytes);
  }
  while (ok && !script.endless.empty() && pause(script.endless_delay))
    ok = script.chunked ? send_all(hex(script.endless.size()) + "\r\n" + script.endless + "\r\n")
                        : send_all(script.endless);
  if (ok && script.silent_after_pieces) silence();
  else if (ok && !script.close_early && script.chunked) send_all("0\r\n\r\n");
  ::shutdown(fd, SHUT_WR);
  // Let the client read to the end before the socket goes away.
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 200) > 0) ::recv(fd, buf, sizeof buf, 0);
  {
    std::lock_guard lock(mutex_);
    // Taken off the list before the close: afterwards the number may belong to another socket,
    // which the destructor would then shut down.
    std::erase(open_fds_, fd);
  }
  ::close(fd);
}

FullBacklogListener::FullBacklogListener() {
  listen_fd_ = bound_socket(0, &port_);
  // Fill the accept queue with connections nobody accepts; later handshakes then stall.
  for (int i = 0; i < 4; ++i) {
    // Non-blocking, because once the queue is full a blocking connect would hang here.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port_));
    ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    fillers_.push_back(fd);
  }
  ::usleep(100'000);
}

FullBacklogListener::~FullBacklogListener() {
  for (int fd : fillers_) ::close(fd);
  ::close(listen_fd_);
}

std::string FullBacklogListener::base_url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

// Binding finds a free port and closing gives it back; nothing reserves the number afterwards.
int closed_port() {
  int port = 0;
  int fd = bound_socket(1, &port);
  ::close(fd);
  return port;
}

}  // namespace tamsel::testing
