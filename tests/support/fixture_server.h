// A scripted HTTP/1.1 server on 127.0.0.1 for tests that stand in for the model services.
//
// Each accepted connection takes the next script (the last one is reused), reads one
// request and records its request line, its headers in the order sent and its body
// bytes; then it answers as scripted: a status line, a body in pieces (chunked or not)
// with delays between them, optionally led by the request's own head, and optionally
// silence or an early close.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tamsel::testing {

struct RecordedRequest {
  std::string request_line;  // "POST /v1/messages HTTP/1.1"
  std::vector<std::pair<std::string, std::string>> headers;  // as sent, in order
  std::string body;
  // The header names in order, lower-cased.
  std::vector<std::string> header_names() const;
  std::optional<std::string> header(std::string_view name) const;  // first, any case
};

struct Piece {
  std::chrono::milliseconds delay{0};  // waited before the piece is sent
  std::string bytes;
};

struct Script {
  int status = 200;
  std::string reason = "OK";  // the status line's phrase, sent as given
  std::vector<std::pair<std::string, std::string>> headers{
      {"Content-Type", "text/event-stream"}};
  bool chunked = true;  // else the body ends when the connection closes
  std::vector<Piece> pieces;
  bool silent_before_head = false;  // read the request, then send nothing
  bool silent_after_pieces = false;  // keep the connection open and send nothing more
  bool close_early = false;          // close after the pieces without ending the body
  // After the pieces: these bytes sent again and again, `endless_delay` apart, until the
  // client goes away or the server stops (a reply that never ends).
  std::string endless;
  std::chrono::milliseconds endless_delay{0};
  // The request's head as received (request line and headers) is sent first, as one
  // piece before the scripted ones (a service that repeats the request in its reply).
  bool echo_head = false;
};

// A script whose body is the given pieces, sent `delay` apart.
Script stream_script(std::vector<std::string> pieces,
                     std::chrono::milliseconds delay = std::chrono::milliseconds(0));

class FixtureServer {
 public:
  FixtureServer();
  explicit FixtureServer(Script script);
  ~FixtureServer();
  FixtureServer(const FixtureServer&) = delete;
  FixtureServer& operator=(const FixtureServer&) = delete;

  int port() const { return port_; }
  std::string base_url() const;  // "http://127.0.0.1:{port}"

  // Scripts for the connections still to come, in order; the last one is reused.
  void push(Script script);

  // Waits (up to `timeout`) until `n` requests have been recorded.
  bool wait_for_requests(std::size_t n,
                         std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
  std::vector<RecordedRequest> requests() const;
  std::size_t connections() const { return connections_.load(); }
  // Waits (up to `timeout`) until a write failed because the client had closed.
  bool wait_for_client_close(std::chrono::milliseconds timeout);
  bool client_closed() const { return client_closed_.load(); }

 private:
  void accept_loop();
  void serve(int fd);
  // Sleeps up to `d`; false when the server is stopping.
  bool pause(std::chrono::milliseconds d);

  int listen_fd_ = -1;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::vector<Script> scripts_;
  std::size_t next_script_ = 0;
  std::vector<RecordedRequest> requests_;
  std::vector<std::thread> workers_;
  std::vector<int> open_fds_;
  std::atomic<std::size_t> connections_{0};
  std::atomic<bool> client_closed_{false};
  std::thread acceptor_;
};

// A listener on 127.0.0.1 that never accepts and whose backlog is full, so that a new
// connection attempt hangs in its handshake (for connect limits).
class FullBacklogListener {
 public:
  FullBacklogListener();
  ~FullBacklogListener();
  int port() const { return port_; }
  std::string base_url() const;

 private:
  int listen_fd_ = -1;
  int port_ = 0;
  std::vector<int> fillers_;
};

// A port on 127.0.0.1 where nothing listens.
int closed_port();

}  // namespace tamsel::testing
