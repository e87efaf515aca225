/*
 * Watches a folder tree, or one file, through inotify and hands debounced batches of changes to a
 * handler. An inotify watch covers one folder and not those below it, so a map from watch
 * descriptor to folder path is kept in step as folders appear, move or leave, and the path of an
 * event is built from it. Reports arrive through the reader's client callback and are queued in
 * the debouncer under one mutex. A thread of the notifier's own collects at each tick what has
 * gone quiet and calls the handler. A notifier is created first, then given its path by watch().
 */
#include "sys/inotify_notifier.h"

#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "core/unique_fd.h"
#include "sys/debouncer.h"
#include "sys/inotify_reader.h"

namespace tamsel::sys {

using project::EventKind;
using project::NotifyBatch;
using project::NotifyEvent;
using Clock = std::chrono::steady_clock;

namespace {

// IN_ONLYDIR makes the kernel refuse anything but a folder with ENOTDIR, which covers an entry
// replaced by a file between listing and watching. IN_EXCL_UNLINK ends the events of a file that
// is already unlinked but still held open.
constexpr uint32_t kMask = IN_ATTRIB | IN_CREATE | IN_DELETE | IN_CLOSE_WRITE | IN_MODIFY | IN_MOVED_FROM |
                           IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_EXCL_UNLINK | IN_ONLYDIR;

constexpr std::string_view kOverflowText = "inotify event queue overflowed: some changes were not seen";

std::string join(const std::string& folder, std::string_view name) {
  std::string s = folder;
  if (s.empty() || s.back() != '/') s += '/';
  s += name;
  return s;
}

// Compares whole path components: "/a/bc" starts with "/a/b" but is not below it, since the next
// character is 'c'. A folder given with its final slash, such as "/", has no separator left to
// find, hence the last test.
bool is_at_or_below(const std::string& path, const std::string& folder) {
  if (!path.starts_with(folder)) return false;
  return path.size() == folder.size() || path[folder.size()] == '/' || folder.ends_with('/');
}

std::string os_error_text(int err) { return AppError::io_errno(err).text(); }

std::string watch_error_text(const std::string& path, int err) {
  // For inotify ENOSPC means that no more watches are allowed, not that a disk is full, so the
  // usual error text would mislead.
  if (err == ENOSPC)
    return "cannot watch " + path + ": the inotify watch limit is reached (fs.inotify.max_user_watches)";
  return "cannot watch " + path + ": " + os_error_text(err);
}

EventKind created(bool folder) {
  return EventKind::create_of(folder ? EventKind::Create::Folder : EventKind::Create::File);
}
EventKind removed(bool folder) {
  return EventKind::remove_of(folder ? EventKind::Remove::Folder : EventKind::Remove::File);
}

}  // namespace

// The state held by the notifier and its thread, and weakly by the reader's callback. The members
// above `mu` other than `stop` are set before the thread starts and stay as they are, so they are
// read without the lock.
struct InotifyNotifier::Shared {
  std::shared_ptr<InotifyReader> reader;
  project::WatchReader::Client client = 0;
  UniqueFd wake;
  project::NotifierSettings settings;
  project::NotifyHandler handler;
  std::atomic<bool> stop{false};

  std::mutex mu;  // guards everything below
  bool watching = false;
  bool single_file = false;
  std::string root;       // the watched path as given
  std::string file_name;  // single file: its name in the watched parent folder
  int root_wd = -1;
  std::unordered_map<int, std::string> folders;  // watch descriptor -> folder path
  Debouncer debouncer;
  std::vector<std::string> errors;

  // Watches `folder` and every folder below it. `fresh`: the folder was just created, so
  // whatever is already inside it is new too and reported as created. Entries that vanish
  // or cannot be read while the tree is walked are passed over.
  AppResult<void> add_tree(const std::string& folder, bool is_root, bool fresh, Clock::time_point now) {
    // The watch is placed before the folder is listed, so an entry created in between shows up in
    // the listing, as an event, or both; the other order could miss it. Below the root,
    // IN_DONT_FOLLOW together with IN_ONLYDIR refuses a symbolic link, so the walk cannot leave
    // the tree or run in circles through one.
    auto added = reader->add(client, folder, kMask | (is_root ? 0 : IN_DONT_FOLLOW));
    if (!added) {
      int err = added.error();
      if (!is_root && (err == ENOENT || err == ENOTDIR || err == EACCES)) return {};
      return fail(AppError::notify(watch_error_text(folder, err)));
    }
    const int wd = *added;
    // Replaces a path already kept under this descriptor, so walking the tree again after an
    // overflow also refreshes the map.
    folders[wd] = folder;
    if (is_root) root_wd = wd;

    // The names are gathered first and the directory closed before descending; otherwise each
    // level of a deep tree would hold a descriptor open.
    std::vector<std::pair<std::string, bool>> entries;  // name, is a folder
    if (DIR* d = ::opendir(folder.c_str())) {
      while (dirent* e = ::readdir(d)) {
        std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        bool is_folder = e->d_type == DT_DIR;
        // Some file systems do not fill in d_type. lstat rather than stat keeps a link to a folder
        // counted as a non-folder, as DT_LNK is.
        if (e->d_type == DT_UNKNOWN) {
          struct stat st {};
          if (::lstat(join(folder, name).c_str(), &st) != 0) continue;
          is_folder = S_ISDIR(st.st_mode);
        }
        entries.emplace_back(std::string(name), is_folder);
      }
      ::closedir(d);
    }
    // Byte order of names, so that the walk is the same on every file system.
    std::sort(entries.begin(), entries.end());
    for (const auto& [name, is_folder] : entries) {
      std::string child = join(folder, name);
      if (fresh) debouncer.add({created(is_folder), {child}}, now);
      if (is_folder) {
        if (auto r = add_tree(child, false, fresh, now); !r) return r;
      }
    }
    return {};
  }

  // For walks started by an event, where no caller is waiting for a result: the failure is queued
  // and goes out with the next collected batch.
  void add_tree_reporting(const std::string& folder, bool fresh, Clock::time_point now) {
    if (auto r = add_tree(folder, false, fresh, now); !r) errors.push_back(r.error().text());
  }

  // A kernel watch stays with its folder through a rename, so only the stored paths change. For
  // "/p/a" renamed to "/p/b", the entry "/p/a/x" becomes "/p/b" plus "/x".
  void rename_folders(const std::string& from, const std::string& to) {
    for (auto& [wd, path] : folders) {
      if (is_at_or_below(path, from)) path = to + path.substr(from.size());
    }
  }

  // Drops the watches of a subtree that has left the tree; they would otherwise go on reporting
  // changes under its old path. The root's watch is kept, since everything else hangs on it.
  void forget_folders(const std::string& folder) {
    for (auto it = folders.begin(); it != folders.end();) {
      if (it->first != root_wd && is_at_or_below(it->second, folder)) {
        reader->remove(client, it->first);
        it = folders.erase(it);
      } else {
        ++it;
      }
    }
  }

  // Turns one report into queued changes and keeps the folder map current. Runs with `mu` held.
  void process(const project::WatchReport& ev, Clock::time_point now) {
    // Must come before the lookup below: the kernel's overflow event carries descriptor -1, which
    // belongs to no folder.
    if (ev.mask & IN_Q_OVERFLOW) {
      errors.emplace_back(kOverflowText);
      // Folders created meanwhile may have been missed: look for them again.
      if (watching && !single_file) add_tree_reporting(root, false, now);
      return;
    }
    auto it = folders.find(ev.watch);
    // Events already queued in the kernel when a watch was dropped can still arrive; with their
    // folder gone from the map they have no path and are ignored.
    if (it == folders.end()) return;
    // The kernel sends this by itself once a watch has ended, because its folder was deleted or
    // the watch removed.
    if (ev.mask & IN_IGNORED) {
      folders.erase(it);
      return;
    }
    std::string name(ev.name);
    const bool folder = (ev.mask & IN_ISDIR) != 0;

    // The watch is on the parent folder, so events of the other entries are filtered out by name.
    // Both halves of a rename are queued without a cookie and never paired, because only one of
    // the two names is of interest here.
    if (single_file) {
      if (name != file_name) return;
      add_simple(ev.mask, root, folder, now);
      if (ev.mask & IN_MOVED_FROM) debouncer.add({EventKind::modify_name(EventKind::Rename::From), {root}}, now);
      if (ev.mask & IN_MOVED_TO) debouncer.add({EventKind::modify_name(EventKind::Rename::To), {root}}, now);
      return;
    }

    if (name.empty()) {
      // A folder's own events also reach its parent's watch, which names it; only the
      // watched root has no parent here.
      if (ev.watch != root_wd) return;
      if (ev.mask & IN_ATTRIB) debouncer.add({EventKind::modify_metadata(EventKind::Metadata::Any), {root}}, now);
      if (ev.mask & IN_DELETE_SELF) debouncer.add({removed(true), {root}}, now);
      if (ev.mask & IN_MOVE_SELF) debouncer.add({EventKind::modify_name(EventKind::Rename::From), {root}}, now);
      return;
    }

    std::string path = join(it->second, name);
    // The folder is queued before its contents are walked, so its creation precedes theirs in the
    // batch, which is sorted by order of arrival.
    if (ev.mask & IN_CREATE) {
      debouncer.add({created(folder), {path}}, now);
      if (folder) add_tree_reporting(path, true, now);
    }
    add_simple(ev.mask & ~IN_CREATE, path, folder, now);
    // The cookie lets the matching IN_MOVED_TO turn this entry into a full rename. If none comes
    // before the path goes quiet, collect() treats the entry as gone from the tree.
    if (ev.mask & IN_MOVED_FROM) {
      debouncer.add({EventKind::modify_name(EventKind::Rename::From), {path}}, now, ev.cookie, folder);
    }
    if (ev.mask & IN_MOVED_TO) {
      // A match means both names lie in the tree, and the watches below a moved folder remain
      // valid under new paths. Without one the entry came from elsewhere, or its first half has
      // already been collected: its folders need watches, but what is inside them is not reported
      // as created.
      if (auto from = debouncer.pair(ev.cookie, path, now)) {
        if (folder) rename_folders(*from, path);
      } else {
        debouncer.add({EventKind::modify_name(EventKind::Rename::To), {path}}, now);
        if (folder) add_tree_reporting(path, false, now);
      }
    }
  }

  // The events that need no pairing and no new watches.
  void add_simple(uint32_t mask, const std::string& path, bool folder, Clock::time_point now) {
    // Reached for a single file only; for a tree, process() masks this bit out because it has
    // queued the creation itself.
    if (mask & IN_CREATE) debouncer.add({created(folder), {path}}, now);
    if (mask & IN_MODIFY) debouncer.add({EventKind::modify_data(EventKind::Data::Content), {path}}, now);
    if (mask & IN_ATTRIB) debouncer.add({EventKind::modify_metadata(EventKind::Metadata::Any), {path}}, now);
    if (mask & IN_CLOSE_WRITE)
      debouncer.add({EventKind::access_of(EventKind::Access::Close, EventKind::AccessMode::Write), {path}}, now);
    if (mask & IN_DELETE) debouncer.add({removed(folder), {path}}, now);
  }

  // Everything ready at `now`: errors first, as a batch of their own.
  std::vector<NotifyBatch> collect(Clock::time_point now) {
    std::vector<NotifyBatch> out;
    std::lock_guard lock(mu);
    if (!errors.empty()) {
      NotifyBatch b;
      b.errors = std::move(errors);
      // A moved-from vector has no guaranteed content, so it is emptied explicitly before reuse.
      errors.clear();
      out.push_back(std::move(b));
    }
    // With a debounce of 500 ms, a path last touched at 0 ms is left waiting by a tick at 450 ms
    // and taken by one at 550 ms.
    auto ready = debouncer.take_ready(now, settings.debounce);
    if (!ready.empty()) {
      NotifyBatch b;
      for (auto& p : ready) {
        // The first half of a rename that found no second one: the entry left the tree.
        if (p.cookie != 0 && p.folder && !single_file) forget_folders(p.event.paths.front());
        b.events.push_back(std::move(p.event));
      }
      out.push_back(std::move(b));
    }
    return out;
  }

  void take(const project::WatchReport& report) {
    if (report.lost) return;
    std::lock_guard lock(mu);
    process(report, Clock::now());
  }
};

namespace {

// Body of the notifier's thread. Its own shared pointer keeps the state alive for as long as the
// loop runs.
void run(std::shared_ptr<InotifyNotifier::Shared> s) {
  const auto tick = std::chrono::duration_cast<Clock::duration>(s->settings.tick);
  auto next_tick = Clock::now() + tick;
  while (!s->stop.load()) {
    auto now = Clock::now();
    // Rounded up to whole milliseconds: a remaining 0.4 ms cut down to 0 would make poll return at
    // once, and the loop would spin until the tick.
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(std::max(Clock::duration::zero(), next_tick - now));
    pollfd fds[2] = {{s->reader->fd(), POLLIN, 0}, {s->wake.get(), POLLIN, 0}};
    int r = ::poll(fds, 2, static_cast<int>(std::min<int64_t>(wait.count(), 60'000)));
    if (s->stop.load() || (r > 0 && (fds[1].revents & POLLIN))) break;
    if (r > 0 && (fds[0].revents & POLLIN)) s->reader->catch_up();
    now = Clock::now();
    // poll also returns early for new events, or at its 60-second cap when the tick is longer;
    // batches still go out on the tick alone.
    if (now < next_tick) continue;
    // Counted from now rather than from the missed time, so a slow handler is not followed by a
    // burst of overdue ticks.
    next_tick = now + tick;
    // collect() has released `mu` by the time the handler runs, so new reports can be queued
    // meanwhile. `stop` is checked again before each batch to end promptly.
    for (const auto& batch : s->collect(now)) {
      if (s->stop.load()) return;
      if (s->handler) s->handler(batch);
    }
  }
}

}  // namespace

AppResult<std::unique_ptr<InotifyNotifier>> InotifyNotifier::create(const project::NotifierSettings& settings,
                                                                    project::NotifyHandler handler) {
  auto reader = InotifyReader::create();
  if (!reader) return fail(AppError::notify("cannot start inotify: " + os_error_text(reader.error())));
  return create(settings, std::move(handler), std::move(*reader));
}

AppResult<std::unique_ptr<InotifyNotifier>> InotifyNotifier::create(const project::NotifierSettings& settings,
                                                                    project::NotifyHandler handler,
                                                                    std::shared_ptr<InotifyReader> reader) {
  auto s = std::make_shared<Shared>();
  s->settings = settings;
  // A zero or negative tick would leave poll with no time to wait and keep the thread busy.
  if (s->settings.tick <= std::chrono::milliseconds::zero()) s->settings.tick = std::chrono::milliseconds(1);
  s->handler = std::move(handler);
  s->wake.reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!s->wake) return fail(AppError::notify("cannot start the notifier: " + os_error_text(errno)));
  s->reader = std::move(reader);
  // The callback holds the state weakly because the state owns the reader; a strong pointer kept
  // there would form a cycle and neither would be freed.
  s->client = s->reader->join([weak = std::weak_ptr<Shared>(s)](const project::WatchReport& report) {
    if (auto shared = weak.lock()) shared->take(report);
  });
  std::thread thread;
  try {
    thread = std::thread(run, s);
  } catch (const std::system_error& e) {
    s->reader->leave(s->client);
    return fail(AppError::notify(std::string("cannot start the notifier thread: ") + e.what()));
  }
  return std::unique_ptr<InotifyNotifier>(new InotifyNotifier(std::move(s), std::move(thread)));
}

InotifyNotifier::~InotifyNotifier() {
  // Set before the wake-up is written, so the woken thread finds it. The eventfd is never read, so
  // it stays readable and a write that lands just before poll is not lost.
  shared_->stop.store(true);
  uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(shared_->wake.get(), &one, sizeof one);
  // Waited for, so no batch reaches the handler once the notifier is gone (the handler
  // never drops its own notifier).
  if (thread_.joinable()) thread_.join();
  shared_->reader->leave(shared_->client);
}

// Takes one path for the notifier's lifetime. `watching` is set at the very end, so a call that
// failed may be repeated.
AppResult<void> InotifyNotifier::watch(const std::string& path) {
  auto& s = *shared_;
  // Held for the whole walk: a report taken on another thread waits until the map knows the
  // descriptors just added.
  std::lock_guard lock(s.mu);
  if (s.watching) return fail(AppError::notify("this notifier already watches " + s.root));
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(AppError::notify(watch_error_text(path, errno)));
  auto now = Clock::now();
  if (S_ISDIR(st.st_mode)) {
    s.root = path;
    if (auto r = s.add_tree(path, true, false, now); !r) {
      // A walk that failed halfway has already placed watches; they are taken back so that no part
      // of the tree stays watched.
      for (const auto& [wd, _] : s.folders) s.reader->remove(s.client, wd);
      s.folders.clear();
      return r;
    }
  } else if (S_ISREG(st.st_mode)) {
    auto slash = path.find_last_of('/');
    // The parent is watched, not the file, since a watch on the file would follow the old inode
    // when a save replaces it by rename. "notes.txt" gives ".", "/notes.txt" gives "/" and
    // "/a/notes.txt" gives "/a".
    std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    auto added = s.reader->add(s.client, parent, kMask);
    if (!added) return fail(AppError::notify(watch_error_text(path, added.error())));
    const int wd = *added;
    // Events carry the path as the caller gave it, so "notes.txt" is not reported as
    // "./notes.txt".
    s.root = path;
    s.single_file = true;
    s.file_name = path.substr(slash == std::string::npos ? 0 : slash + 1);
    s.folders[wd] = parent;
    s.root_wd = wd;
  } else {
    return fail(AppError::notify("cannot watch " + path + ": not a folder or a regular file"));
  }
  s.watching = true;
  return {};
}

project::NotifierFactory inotify_notifier_factory() { return inotify_notifier_factory(nullptr); }

// Notifiers made by the returned factory share `reader` when one is given; with null, each gets a
// reader of its own. The lambda copies the pointer on every call, so the factory can be used
// repeatedly.
project::NotifierFactory inotify_notifier_factory(std::shared_ptr<InotifyReader> reader) {
  return [reader = std::move(reader)](const project::NotifierSettings& settings,
                                      project::NotifyHandler handler) -> AppResult<std::unique_ptr<project::Notifier>> {
    auto n = reader ? InotifyNotifier::create(settings, std::move(handler), reader)
                    : InotifyNotifier::create(settings, std::move(handler));
    if (!n) return fail(n.error());
    return std::unique_ptr<project::Notifier>(std::move(*n));
  };
}

}  // namespace tamsel::sys
