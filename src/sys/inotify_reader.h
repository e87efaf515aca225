// The book's one inotify instance (project::WatchReader): a descriptor opened once, a
// table from each watch descriptor to the clients watching through it and the events
// each of them asked for, and a catch-up that reads the kernel's queue and hands each
// report to its clients. It has no thread of its own: a watcher polls fd() and catches
// up when it is readable; the chapter texts cache catches up before it trusts a text.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "core/unique_fd.h"
#include "project/watch_reader.h"

namespace tamsel::sys {

class InotifyReader final : public project::WatchReader {
 public:
  // A new inotify instance (non-blocking, closed on exec); the errno when none opens.
  static std::expected<std::shared_ptr<InotifyReader>, int> create();
  InotifyReader(const InotifyReader&) = delete;
  InotifyReader& operator=(const InotifyReader&) = delete;

  // The descriptor to poll for reports.
  int fd() const { return fd_.get(); }

  Client join(project::WatchListener listener) override;
  void leave(Client client) override;
  std::expected<int, int> add(Client client, const std::string& path, uint32_t mask) override;
  void remove(Client client, int watch) override;
  void catch_up() override;

  // For tests: the kernel's watches held, and the clients of one.
  std::size_t watches() const;
  std::size_t clients_of(int watch) const;

 private:
  explicit InotifyReader(UniqueFd fd) : fd_(std::move(fd)) {}
  struct Watcher {
    Client client;
    uint32_t mask;  // the events this client asked for
  };
  // Takes `watch` out of the kernel once it has no client left.
  void drop_if_unwatched(int watch);

  UniqueFd fd_;
  std::mutex reading_;        // one catch-up at a time: each report is handed on before the next read
  mutable std::mutex table_;  // guards everything below
  std::unordered_map<int, std::vector<Watcher>> watches_;
  std::unordered_map<Client, std::shared_ptr<const project::WatchListener>> clients_;
  Client next_client_ = 1;
};

}  // namespace tamsel::sys
