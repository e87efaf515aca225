// The ZIP archive of the EPUB and DOCX writers.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "core/app_error.h"

namespace tamsel::exporter::detail {

// A ZIP archive written entry by entry as it is built, through `sink` (the export's
// output file, or a string): each entry's bytes go out as it is added, and only the
// central directory's records are kept until finish(). Entries are deflated (or stored),
// carry one fixed time, and name their file in UTF-8.
class ZipBuilder {
 public:
  using Sink = std::function<AppResult<void>(std::string_view)>;
  explicit ZipBuilder(Sink sink);
  ~ZipBuilder();
  ZipBuilder(const ZipBuilder&) = delete;
  ZipBuilder& operator=(const ZipBuilder&) = delete;

  // Adds one entry whole; `stored` keeps it uncompressed.
  AppResult<void> add(std::string_view name, std::string_view data, bool stored = false);
  // One deflated entry written in pieces (its sizes follow its data): begin, any number of
  // writes, end. No other entry may be added meanwhile.
  AppResult<void> begin_entry(std::string_view name);
  AppResult<void> write_entry(std::string_view data);
  AppResult<void> end_entry();
  // Writes the central directory: the archive is complete.
  AppResult<void> finish();

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace tamsel::exporter::detail
