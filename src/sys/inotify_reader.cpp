/*
 * Shares one inotify descriptor among several clients and routes its events to their listeners. A
 * client joins with a listener, adds watches under the number it got, and hears of events when
 * some thread, perhaps another client's, calls catch_up. table_ guards the maps and is released
 * before listeners run, so a listener may call add, remove or leave; reading_ stays held, so it
 * must not call catch_up.
 */
#include "sys/inotify_reader.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tamsel::sys {

using project::WatchListener;
using project::WatchReport;

std::expected<std::shared_ptr<InotifyReader>, int> InotifyReader::create() {
  UniqueFd fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!fd) return std::unexpected(errno);
  return std::shared_ptr<InotifyReader>(new InotifyReader(std::move(fd)));
}

project::WatchReader::Client InotifyReader::join(WatchListener listener) {
  std::lock_guard lock(table_);
  const Client client = next_client_++;
  clients_.emplace(client, std::make_shared<const WatchListener>(std::move(listener)));
  return client;
}

// The caller holds table_. An unknown watch, or one that still has clients, is left alone.
void InotifyReader::drop_if_unwatched(int watch) {
  auto it = watches_.find(watch);
  if (it == watches_.end() || !it->second.empty()) return;
  ::inotify_rm_watch(fd_.get(), watch);
  watches_.erase(it);
}

void InotifyReader::leave(Client client) {
  std::lock_guard lock(table_);
  // Collected first, because drop_if_unwatched erases from watches_, which would break the loop
  // over it.
  std::vector<int> left;
  for (auto& [watch, watchers] : watches_)
    if (std::erase_if(watchers, [&](const Watcher& w) { return w.client == client; }) > 0) left.push_back(watch);
  for (int watch : left) drop_if_unwatched(watch);
  clients_.erase(client);
}

std::expected<int, int> InotifyReader::add(Client client, const std::string& path, uint32_t mask) {
  // The kernel's call is made under the lock, so that the last client of the same watch
  // leaving meanwhile cannot take it out of the kernel after it was given here.
  std::lock_guard lock(table_);
  // A client that has left gets no new entry, so no watcher outlasts its client.
  if (!clients_.contains(client)) return std::unexpected(EINVAL);
  // Added to what the watch reports already: another client's events stay reported.
  const int watch = ::inotify_add_watch(fd_.get(), path.c_str(), mask | IN_MASK_ADD);
  if (watch < 0) return std::unexpected(errno);
  // The kernel gives the same descriptor for a file already watched. A client that adds IN_CREATE
  // and then IN_DELETE on it keeps one entry with both bits.
  auto& watchers = watches_[watch];
  auto it = std::find_if(watchers.begin(), watchers.end(), [&](const Watcher& w) { return w.client == client; });
  if (it != watchers.end())
    it->mask |= mask;
  else
    watchers.push_back({client, mask});
  return watch;
}

// While other clients remain, the kernel keeps the combined mask; catch_up filters by each
// client's own.
void InotifyReader::remove(Client client, int watch) {
  std::lock_guard lock(table_);
  auto it = watches_.find(watch);
  if (it == watches_.end()) return;
  std::erase_if(it->second, [&](const Watcher& w) { return w.client == client; });
  drop_if_unwatched(watch);
}

void InotifyReader::catch_up() {
  std::lock_guard reading(reading_);
  alignas(inotify_event) char buf[64 * 1024];
  // Shared ownership keeps a listener alive through its call even if its client leaves meanwhile;
  // that client may still get this report.
  std::vector<std::shared_ptr<const WatchListener>> to;
  auto everyone = [&] {
    std::lock_guard lock(table_);
    for (const auto& [client, listener] : clients_) to.push_back(listener);
  };
  for (;;) {
    const ssize_t r = ::read(fd_.get(), buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && errno == EAGAIN) return;
    if (r <= 0) {
      to.clear();
      everyone();
      const WatchReport lost{.watch = -1, .mask = 0, .cookie = 0, .name = {}, .lost = true};
      for (const auto& listener : to) (*listener)(lost);
      return;
    }
    for (const char* p = buf; p < buf + r;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(p);
      // Advanced before the table lookup, whose `continue` would otherwise meet the same event
      // again. With a 16-byte header and a name padded to 16, the step is 32.
      p += sizeof(inotify_event) + ev->len;
      to.clear();
      if (ev->mask & IN_Q_OVERFLOW) {
        everyone();
      } else {
        std::lock_guard lock(table_);
        auto it = watches_.find(ev->wd);
        // Events queued before a watch was dropped can still arrive; they have no client left.
        if (it == watches_.end()) continue;
        // A watch ended by the kernel (its file gone, its file system unmounted) is told
        // to every client of it.
        const bool ends = (ev->mask & IN_IGNORED) != 0;
        for (const Watcher& w : it->second)
          if (ends || (ev->mask & IN_UNMOUNT) || (ev->mask & w.mask & IN_ALL_EVENTS))
            if (auto c = clients_.find(w.client); c != clients_.end()) to.push_back(c->second);
        // The kernel has already removed this watch, so only the table's entry goes.
        if (ends) watches_.erase(it);
      }
      const WatchReport report{ev->wd, ev->mask, ev->cookie,
                               ev->len ? std::string_view(ev->name, ::strnlen(ev->name, ev->len)) : std::string_view()};
      for (const auto& listener : to) (*listener)(report);
    }
  }
}

std::size_t InotifyReader::watches() const {
  std::lock_guard lock(table_);
  return watches_.size();
}

std::size_t InotifyReader::clients_of(int watch) const {
  std::lock_guard lock(table_);
  auto it = watches_.find(watch);
  return it == watches_.end() ? 0 : it->second.size();
}

}  // namespace tamsel::sys
