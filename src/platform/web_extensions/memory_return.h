#pragma once

// When the page's process hands the free pages its allocator holds back to the system.
//
// The page's process takes its memory from the system allocator (see page_processes.h), which
// keeps what is freed inside its heap for later. The page frees a lot in large pieces (the
// chapter's text as it is saved and counted, the bridge's replies), and small objects that
// live on between them leave the heap too broken up for the allocator to give the space back
// by itself: at the end of a long typing session two thirds of the heap can be free and still
// resident. Handing the free pages back walks the whole heap and holds the allocator for up to
// a tenth of a second, so it is done when the writer pauses, never while they work.
#include <cstddef>
#include <cstdint>

namespace tamsel::platform {

// The writer's pause is the first moment: a key, press or wheel turn, then two seconds of
// nothing. The engine's collector frees more of the page's memory on its own schedule, often
// after that; for a minute after the last input the heap is looked at every few seconds, and
// what has been freed since the last time is handed back too once it is worth the walk.
class MemoryReturn {
 public:
  static constexpr std::int64_t kQuietMicros = 2'000'000;
  static constexpr std::int64_t kWatchMicros = 60'000'000;
  static constexpr std::int64_t kLookMicros = 5'000'000;
  // Freed bytes that make a walk of the heap worth it when there has been no input since.
  static constexpr std::size_t kWorthBytes = std::size_t{8} << 20;

  // A key, press or wheel turn, or a page loaded, at `now` (microseconds, monotonic clock).
  void input(std::int64_t now) {
    last_input_ = now;
    seen_ = worked_ = true;
  }

  // Microseconds from `now` to the next look at the heap (0: now), or -1 for none until the
  // next input.
  std::int64_t wait(std::int64_t now) const {
    if (!seen_) return -1;
    std::int64_t quiet = last_input_ + kQuietMicros;
    if (now < quiet) return quiet - now;
    if (worked_) return 0;
    if (now - last_input_ >= kWatchMicros) return -1;
    std::int64_t next = last_look_ + kLookMicros;
    return next > now ? next - now : 0;
  }

  // Whether to hand the free pages back, the allocator holding `free_bytes` free; called when
  // wait() is 0, and counts as a look.
  bool due(std::int64_t now, std::size_t free_bytes) {
    last_look_ = now;
    return worked_ || free_bytes >= free_after_ + kWorthBytes;
  }

  // The pages were handed back; `free_bytes` is what the allocator holds free after.
  void returned(std::int64_t now, std::size_t free_bytes) {
    worked_ = false;
    free_after_ = free_bytes;
    last_look_ = now;
  }

 private:
  std::int64_t last_input_ = 0;
  std::int64_t last_look_ = 0;
  std::size_t free_after_ = 0;
  bool seen_ = false;
  bool worked_ = false;
};

}  // namespace tamsel::platform
