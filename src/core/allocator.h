#pragma once

namespace tamsel::core {

// Sets the process's allocator up for the program's large buffers (replies, chapter texts
// and project files of a megabyte or two): they come from the heap and return to it, and
// the heap keeps some room at its top, instead of each being a fresh mapping that the
// kernel must supply page by page and take back when it is freed. Call once, at start-up,
// before other threads run.
void keep_large_buffers_in_heap();

// Hands the free pages of every heap back to the system (malloc_trim): for after a large
// piece of work whose passing buffers the heaps would otherwise keep (an export, the
// opening's count of every chapter, which reads the whole book on a few threads).
void give_free_memory_back();

}  // namespace tamsel::core
