// File helpers shared by every module: whole-file reads and the safe write (temporary
// sibling, fsync, rename) that every rewritten JSON or Markdown file goes through.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.h"

namespace tamsel::fs {

struct WriteOptions {
  // Create missing parent folders first (project.json is written without this).
  bool create_parents = true;
  // Permission bits of the written file (0600 for files that may hold secrets); when
  // unset, the process default (0666 less the umask).
  std::optional<mode_t> mode = std::nullopt;
  // The temporary file to go through instead of temp_sibling(path) (a chapter always goes
  // through "<stem>.md.tmp", whatever its own extension).
  std::optional<std::filesystem::path> temp_path = std::nullopt;
};

// The sibling a safe write goes through: the extension replaced by "<ext>.tmp"
// ("project.json" -> "project.json.tmp", "a.md" -> "a.md.tmp", "x" -> "x.tmp").
std::filesystem::path temp_sibling(const std::filesystem::path& path);

// Writes `data` whole to temp_sibling(path), fsyncs it and renames it over `path`.
// Failures are Io; a temporary file left by a failed rename stays where it is.
AppResult<void> write_atomic(const std::filesystem::path& path, std::string_view data,
                             const WriteOptions& options = {});

// The safe write in pieces, for data produced as it is written: open() creates the
// temporary file (as write_atomic chooses it), append() adds bytes, commit() fsyncs, closes and renames it over
// `path`. Dropped without commit(), the temporary file is closed and left where it is
// (as write_atomic leaves it after a failure).
class AtomicFile {
 public:
  static AppResult<AtomicFile> open(const std::filesystem::path& path,
                                    const WriteOptions& options = {});
  AtomicFile(AtomicFile&& o) noexcept;
  AtomicFile& operator=(AtomicFile&&) = delete;
  ~AtomicFile();
  AppResult<void> append(std::string_view data);
  AppResult<void> commit();

 private:
  AtomicFile(std::filesystem::path path, std::filesystem::path tmp, int fd)
      : path_(std::move(path)), tmp_(std::move(tmp)), fd_(fd) {}
  std::filesystem::path path_;
  std::filesystem::path tmp_;
  int fd_ = -1;
};

// Creates `path` with `data` only when nothing of that name exists: false (and nothing
// written) when it does.
AppResult<bool> write_new(const std::filesystem::path& path, std::string_view data);

// Writes directly (no temporary file), creating or truncating.
AppResult<void> write_direct(const std::filesystem::path& path, std::string_view data);

// The whole file as bytes (Io on failure).
AppResult<std::string> read_file(const std::filesystem::path& path);

// The whole file as UTF-8 text: bytes that are not valid UTF-8 fail with Io
// "stream did not contain valid UTF-8".
AppResult<std::string> read_text(const std::filesystem::path& path);

// Display text of a path (invalid sequences replaced by U+FFFD).
std::string path_text(const std::filesystem::path& path);

}  // namespace tamsel::fs
