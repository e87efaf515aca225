// Work on numbered items done on worker threads and taken in order on the calling thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace tamsel::exporter::detail {

// Runs work(context, i) for every i in [0, n) on `threads` worker threads, each with a
// context of its own made on it by make_context(), and gives each result to take(i, result)
// on the calling thread, in the order of i. At most `ahead` results are made beyond the one
// taken next, so that the results waiting stay few. take returning false stops the work:
// the items not yet taken are dropped. With no threads, nothing is done (the caller does the
// work itself).
template <class MakeContext, class Work, class Take>
void in_order_on_threads(std::size_t n, unsigned threads, std::size_t ahead, MakeContext make_context, Work work,
                         Take take) {
  using Context = decltype(make_context());
  using Result = decltype(work(std::declval<Context&>(), std::size_t{}));
  if (threads == 0 || n == 0) return;
  std::mutex m;
  std::condition_variable cv;
  std::map<std::size_t, Result> done;
  std::size_t next_start = 0, next_take = 0;
  bool stop = false;
  auto run = [&] {
    Context context = make_context();
    for (;;) {
      std::size_t i;
      {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return stop || next_start >= n || next_start < next_take + ahead; });
        if (stop || next_start >= n) return;
        i = next_start++;
      }
      Result r = work(context, i);
      {
        std::lock_guard lock(m);
        done.emplace(i, std::move(r));
      }
      cv.notify_all();
    }
  };
  std::vector<std::thread> pool;
  pool.reserve(threads);
  for (unsigned t = 0; t < threads; ++t) pool.emplace_back(run);
  for (; next_take < n;) {
    Result r;
    {
      std::unique_lock lock(m);
      cv.wait(lock, [&] { return done.count(next_take) != 0; });
      auto it = done.find(next_take);
      r = std::move(it->second);
      done.erase(it);
    }
    const bool more = take(next_take, std::move(r));
    {
      std::lock_guard lock(m);
      ++next_take;
      if (!more) stop = true;
    }
    cv.notify_all();
    if (!more) break;
  }
  {
    std::lock_guard lock(m);
    stop = true;
  }
  cv.notify_all();
  for (auto& t : pool) t.join();
}

}  // namespace tamsel::exporter::detail
