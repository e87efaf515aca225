// The export file a writer fills, and the progress and memory of the export writing it.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "core/app_error.h"
#include "core/fs.h"
#include "export/export.h"

namespace tamsel::exporter::detail {

// The progress of the export running on this thread (see ExportProgress): the commands
// open a scope around their work, the writers report each entry written through it.
class ProgressScope {
 public:
  explicit ProgressScope(const std::function<void(std::size_t, std::size_t)>& fn);
  ~ProgressScope();
  ProgressScope(const ProgressScope&) = delete;
  ProgressScope& operator=(const ProgressScope&) = delete;
};
// Entries done of the total, for the scope open on this thread (nothing without one).
void report_progress(std::size_t done, std::size_t total);

// Hands the free memory of the heap back to the system as it goes out of scope (after
// everything declared after it): an export frees tens of megabytes of buffers at its end,
// and the allocator would otherwise keep them (all of the free pages below the top of the
// heap, and up to 32 MiB at it, as src/core/allocator.cpp sets it up).
class MemoryGivenBack {
 public:
  MemoryGivenBack() = default;
  ~MemoryGivenBack();
  MemoryGivenBack(const MemoryGivenBack&) = delete;
  MemoryGivenBack& operator=(const MemoryGivenBack&) = delete;
};

// An export file being written: the bytes go to a new temporary sibling (fs::AtomicFile)
// that commit() renames over the output name, so the previous export stays whole until the
// new one is complete; dropped without commit(), the temporary file is removed.
class OutputFile {
 public:
  explicit OutputFile(fs::AtomicFile file) : file_(std::move(file)) {}
  AppResult<void> write(std::string_view bytes);
  AppResult<void> commit();

 private:
  fs::AtomicFile file_;
  bool started_ = false;
};

// Opens the output `path`. A symbolic link at the name fails with Io "Too many levels of
// symbolic links", a folder with Io "Is a directory"; nothing is written then. Leftover
// temporary files of killed exports in the folder are removed first.
AppResult<OutputFile> open_output_file(const OutputTarget& target);

// Writes `bytes` as the whole output file `path` (open_output_file, then commit).
AppResult<void> write_output_file(const OutputTarget& target, std::string_view bytes);

}  // namespace tamsel::exporter::detail
