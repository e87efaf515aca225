// Several files' bytes synced to the disk at once. One fsync after another waits for one
// journal commit each; fsyncs issued together from a few threads are carried by the same
// commits, so a batch of files costs about what one file costs.
#pragma once

#include <span>
#include <vector>

#include "core/app_error.h"
#include "core/fs.h"

namespace tamsel::fs {

// AtomicFile::sync of each file, a few at a time on threads of their own (the calling
// thread among them): the result of each, in order.
std::vector<AppResult<void>> sync_together(std::span<AtomicFile* const> files);

}  // namespace tamsel::fs
