#include "core/processors.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <thread>

namespace tamsel::core {

unsigned usable_processors() {
  // A mask large enough for the machine's processors; a larger one when the kernel's is.
  for (int size = std::max(1024, CPU_SETSIZE); size <= (1 << 20); size *= 2) {
    cpu_set_t* set = CPU_ALLOC(size);
    if (!set) break;
    const std::size_t bytes = CPU_ALLOC_SIZE(size);
    CPU_ZERO_S(bytes, set);
    if (::sched_getaffinity(0, bytes, set) == 0) {
      const int count = CPU_COUNT_S(bytes, set);
      CPU_FREE(set);
      if (count > 0) return static_cast<unsigned>(count);
      break;
    }
    CPU_FREE(set);
    if (errno != EINVAL) break;
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace tamsel::core
