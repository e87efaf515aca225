// A debounced change notifier on Linux inotify.
//
// A folder is watched with everything below it: every folder gets an inotify watch, and
// folders that appear later (created or moved in) get theirs as soon as they are seen,
// together with the folders already inside them. A single file is watched through its
// parent folder, so that a file replaced by a rename keeps being reported.
//
// Changes wait until their path has been quiet for the debounce time; every tick, the
// ready ones are handed to the handler as one batch, in the order they happened. A rename
// inside the watched tree is reported once, as Modify(Name(Both)) with the old and the new
// path (the two inotify halves are matched by their cookie). When the kernel's queue
// overflows, the handler gets an error batch.
//
// Its reports come from an inotify reader (InotifyReader): one of its own, or the one of
// the book it watches, which the book's chapter texts cache reads too.
#pragma once

#include <memory>
#include <thread>

#include "core/app_error.h"
#include "project/watcher.h"

namespace tamsel::sys {

class InotifyReader;

class InotifyNotifier final : public project::Notifier {
 public:
  // Opens an inotify instance of its own and starts the notifier's thread. Failures are
  // Notify.
  static AppResult<std::unique_ptr<InotifyNotifier>> create(const project::NotifierSettings& settings,
                                                            project::NotifyHandler handler);
  // The same, on the reports of `reader`.
  static AppResult<std::unique_ptr<InotifyNotifier>> create(const project::NotifierSettings& settings,
                                                            project::NotifyHandler handler,
                                                            std::shared_ptr<InotifyReader> reader);
  // Tells the thread to stop and waits for it: no batch reaches the handler afterwards.
  ~InotifyNotifier() override;
  // One path per notifier: a second call fails.
  AppResult<void> watch(const std::string& path) override;

  struct Shared;

 private:
  InotifyNotifier(std::shared_ptr<Shared> shared, std::thread thread)
      : shared_(std::move(shared)), thread_(std::move(thread)) {}
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

// The factory the application puts in its WatcherState.
project::NotifierFactory inotify_notifier_factory();
// A factory of notifiers on the reports of `reader` (a book's own).
project::NotifierFactory inotify_notifier_factory(std::shared_ptr<InotifyReader> reader);

}  // namespace tamsel::sys
