#include "core/sync_together.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>

namespace tamsel::fs {

namespace {
// The threads waiting on the disk at once: the wait is the disk's, not the processors',
// so this does not follow the number of processors.
constexpr std::size_t kSyncThreads = 16;
}  // namespace

std::vector<AppResult<void>> sync_together(std::span<AtomicFile* const> files) {
  std::vector<AppResult<void>> results(files.size());
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < files.size();) results[i] = files[i]->sync();
  };
  std::vector<std::jthread> threads;
  const std::size_t helpers = std::min(kSyncThreads, files.size()) - (files.empty() ? 0 : 1);
  for (std::size_t t = 0; t < helpers; ++t) {
    try {
      threads.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // the threads there are (this one at least) do the rest
    }
  }
  work();
  return results;
}

}  // namespace tamsel::fs
