// The benchmarks run with the allocator set up as the program sets it up at start-up.
#include "core/allocator.h"

namespace {
const bool set_up = [] {
  tamsel::core::keep_large_buffers_in_heap();
  return true;
}();
}  // namespace
