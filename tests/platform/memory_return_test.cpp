// When the page's process hands its allocator's free pages back: at the writer's pause, never
// while they type, and afterwards only for what was freed since, for a minute after the input.
#include "platform/web_extensions/memory_return.h"

#include <gtest/gtest.h>

using tamsel::platform::MemoryReturn;

namespace {

constexpr std::int64_t kSecond = 1'000'000;
constexpr std::size_t kMiB = std::size_t{1} << 20;

TEST(MemoryReturn, NothingIsDueBeforeTheFirstInput) {
  MemoryReturn m;
  EXPECT_EQ(m.wait(100 * kSecond), -1);
}

TEST(MemoryReturn, TypingPutsTheReturnOffUntilThePause) {
  MemoryReturn m;
  std::int64_t t = 10 * kSecond;
  for (int key = 0; key < 50; ++key, t += kSecond / 10) {
    m.input(t);
    EXPECT_EQ(m.wait(t), MemoryReturn::kQuietMicros) << "key " << key;
  }
  std::int64_t last = t - kSecond / 10;
  EXPECT_EQ(m.wait(last + kSecond), kSecond);
  std::int64_t pause = last + MemoryReturn::kQuietMicros;
  ASSERT_EQ(m.wait(pause), 0);
  // After input the pages go back whatever the allocator says it holds free.
  EXPECT_TRUE(m.due(pause, 0));
  m.returned(pause, 40 * kMiB);
  EXPECT_EQ(m.wait(pause), MemoryReturn::kLookMicros);
}

TEST(MemoryReturn, AfterThePauseOnlyWhatTheCollectorFreedSinceIsWorthAWalk) {
  MemoryReturn m;
  m.input(0);
  std::int64_t t = MemoryReturn::kQuietMicros;
  ASSERT_TRUE(m.due(t, 0));
  m.returned(t, 40 * kMiB);
  struct Case {
    std::size_t free_bytes;
    bool due;
  };
  for (Case c : {Case{40 * kMiB, false}, Case{45 * kMiB, false}, Case{48 * kMiB, true}, Case{200 * kMiB, true}}) {
    MemoryReturn look = m;
    std::int64_t at = t + MemoryReturn::kLookMicros;
    ASSERT_EQ(look.wait(at), 0);
    EXPECT_EQ(look.due(at, c.free_bytes), c.due) << c.free_bytes / kMiB << " MiB free";
    // A look, returned or not, waits its interval for the next.
    EXPECT_EQ(look.wait(at), MemoryReturn::kLookMicros);
  }
}

TEST(MemoryReturn, LooksStopAMinuteAfterTheLastInputAndStartAgainWithTheNext) {
  MemoryReturn m;
  m.input(0);
  m.returned(MemoryReturn::kQuietMicros, 0);
  EXPECT_EQ(m.wait(MemoryReturn::kWatchMicros), -1);
  m.input(MemoryReturn::kWatchMicros + kSecond);
  EXPECT_EQ(m.wait(MemoryReturn::kWatchMicros + kSecond), MemoryReturn::kQuietMicros);
}

}  // namespace
