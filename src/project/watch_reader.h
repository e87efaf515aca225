// The one reader of a book's change reports, shared by everything that watches the book
// (its chapter texts cache and its watcher), behind this small interface (the inotify
// implementation lives in src/sys, made by the book).
//
// Each user joins as a client with a listener, and watches files and folders by path. The
// kernel gives one watch descriptor for a file or folder however often it is watched, so
// the reader counts the clients of each descriptor: a client's watch of a folder another
// client watches too only adds that client to it, and removing it leaves the other's
// watch in place; the kernel's watch goes with its last client. A client watching the
// same file or folder twice holds one watch of it. Each report goes to the clients of its
// descriptor whose events it is (a lost report, to every client).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace tamsel::project {

// One report of a watch: the kernel's event bits (IN_*), a rename's cookie and the name of
// the entry of a watched folder it concerns ("" for the watched file or folder itself).
// A report of a queue that overflowed (IN_Q_OVERFLOW, watch -1) goes to every client;
// `lost` tells that the reports can no longer be read (watch -1).
struct WatchReport {
  int watch = -1;
  uint32_t mask = 0;
  uint32_t cookie = 0;
  std::string_view name;
  bool lost = false;
};

using WatchListener = std::function<void(const WatchReport&)>;

class WatchReader {
 public:
  using Client = uint64_t;
  virtual ~WatchReader() = default;

  // A new client, whose reports go to `listener`. The listener is called on whichever
  // thread catches up with the reports (never while the reader's watch table is locked:
  // it may add and remove watches itself) and may still be called once its client left.
  virtual Client join(WatchListener listener) = 0;
  // Ends every watch of `client`.
  virtual void leave(Client client) = 0;
  // Watches what `path` leads to for the events of `mask` (with the kernel's flags, e.g.
  // IN_ONLYDIR or IN_DONT_FOLLOW): the watch's descriptor, or the errno of the kernel's
  // refusal.
  virtual std::expected<int, int> add(Client client, const std::string& path, uint32_t mask) = 0;
  // Ends `client`'s watch `watch`.
  virtual void remove(Client client, int watch) = 0;
  // Reads every report the kernel holds now and hands each to its clients before it
  // returns, so that a client sees every change made before the call.
  virtual void catch_up() = 0;
};

}  // namespace tamsel::project
