#include <gtest/gtest.h>
#include <sched.h>

#include <thread>
#include <vector>

#include "core/processors.h"

namespace tamsel::core {
namespace {

// The processors the test may run on, in order.
std::vector<int> allowed() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> out;
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return out;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &set)) out.push_back(c);
  return out;
}

TEST(UsableProcessors, CountsTheProcessorsOfTheAffinityMaskNotTheMachines) {
  const auto cpus = allowed();
  ASSERT_FALSE(cpus.empty());
  EXPECT_EQ(usable_processors(), cpus.size());
  // A thread bound to fewer processors, as taskset binds a program, sees that many.
  for (std::size_t want : {std::size_t{1}, std::size_t{2}}) {
    if (want > cpus.size()) continue;
    unsigned seen = 0;
    std::thread([&] {
      cpu_set_t set;
      CPU_ZERO(&set);
      for (std::size_t i = 0; i < want; ++i) CPU_SET(cpus[i], &set);
      if (::sched_setaffinity(0, sizeof set, &set) == 0) seen = usable_processors();
    }).join();
    EXPECT_EQ(seen, want);
  }
}

}  // namespace
}  // namespace tamsel::core
