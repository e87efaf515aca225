// A loopback HTTPS server for the news tests, with certificates made at test time by
// tests/support/make_test_ca.sh.
#pragma once

#include <httplib.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/wait_until.h"

namespace tamsel::testing {

// The certificate folder, made once per test program and removed when it ends.
inline const std::filesystem::path& test_certs() {
  struct Folder {
    std::filesystem::path path;
    Folder() {
      path = std::filesystem::temp_directory_path() /
             ("tamsel-news-certs-" + std::to_string(::getpid()));
      std::string cmd = "sh '" + std::string(TAMSEL_SOURCE_DIR) +
                        "/tests/support/make_test_ca.sh' '" + path.string() + "'";
      if (std::system(cmd.c_str()) != 0) throw std::runtime_error("could not make test certificates");
    }
    ~Folder() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  };
  static const Folder folder;
  return folder.path;
}

class TlsServer {
 public:
  // `cert` names a pair of test_certs(): "server", "wrongname" or "stranger".
  explicit TlsServer(const std::string& cert = "server")
      : server_((test_certs() / (cert + ".pem")).c_str(), (test_certs() / (cert + ".key")).c_str()) {}
  ~TlsServer() { stop(); }
  httplib::SSLServer& http() { return server_; }
  void start() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    test::wait_until([&] { return server_.is_running(); }, std::chrono::milliseconds(1000));
  }
  void stop() {
    if (thread_.joinable()) {
      server_.stop();
      thread_.join();
    }
  }
  int port() const { return port_; }
  std::string url(const std::string& path, const std::string& host = "127.0.0.1") const {
    return "https://" + host + ":" + std::to_string(port_) + path;
  }

 private:
  httplib::SSLServer server_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace tamsel::testing
