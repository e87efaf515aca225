// The number of processors this process may run on: the ones its affinity mask allows
// (taskset, a container's cpuset), not every processor of the machine. Threads that do
// work beside one another are sized by it; more of them than processors only take turns.
#pragma once

namespace tamsel::core {

// The processors in the calling thread's affinity mask (sched_getaffinity), at least 1;
// the machine's count when the mask cannot be read. Read afresh on each call: the mask
// can change while the program runs.
unsigned usable_processors();

}  // namespace tamsel::core
