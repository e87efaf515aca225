#include "core/allocator.h"

#include <malloc.h>

namespace tamsel::core {

void keep_large_buffers_in_heap() {
  // Up to 8 MiB from the heap; up to 32 MiB of freed room kept at its top before any is
  // handed back; and each growth of the heap by 4 MiB more than asked, so that a run of
  // large replies does not grow it page by page.
  mallopt(M_MMAP_THRESHOLD, 8 << 20);
  mallopt(M_TRIM_THRESHOLD, 32 << 20);
  mallopt(M_TOP_PAD, 4 << 20);
}

void give_free_memory_back() { ::malloc_trim(0); }

}  // namespace tamsel::core
