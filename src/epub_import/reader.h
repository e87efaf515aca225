// The EPUB reader inside this module: the ZIP archive, the container and package
// documents, the manifest, the spine and the table of contents.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "epub_import/epub_import.h"

namespace tamsel::epub_import {

struct ManifestItem {
  std::string path;  // archive path; empty when the href climbs out of the archive
  std::string properties;
  std::string media_type;
};

struct SpineItem {
  std::string idref;
  std::string properties;
};

// Why reading an item failed; TooMuch means the whole call must fail.
enum class ReadFailure { Missing, Unreadable, TooLarge, TooMuch };

class EpubBook {
 public:
  // Opens the archive in the open file `fd` (which it takes over, and closes) and reads
  // container, package document and table of contents. The error is the reader's text
  // that follows "not a valid EPUB: ".
  static std::expected<EpubBook, std::string> open(int fd, const Limits& limits);
  EpubBook(EpubBook&&) noexcept;
  EpubBook& operator=(EpubBook&&) noexcept;
  ~EpubBook();

  const std::vector<MetadataItem>& metadata() const { return metadata_; }
  const std::unordered_map<std::string, ManifestItem>& manifest() const { return manifest_; }
  const std::vector<SpineItem>& spine() const { return spine_; }
  // The spine's page-progression-direction ("" when it gives none).
  const std::string& page_direction() const { return page_direction_; }
  // Every table-of-contents entry, nested ones included, in document order (an entry
  // before the entries nested in it, each naming the one it is nested in).
  const std::vector<TocEntry>& toc() const { return toc_; }
  // The archive paths the book marks as its cover or title page (the package's guide, the
  // navigation's landmarks), without fragments.
  const std::vector<std::string>& front_matter() const { return front_matter_; }

  // The item's content as UTF-8 text, at most `max_bytes` inflated.
  std::expected<std::string, ReadFailure> read_text(const std::string& archive_path,
                                                    std::size_t max_bytes);
  // The bytes the last read_text inflated, also when it failed.
  std::size_t last_inflated() const { return last_inflated_; }
  // Counts `bytes` more against the cap on everything unpacked in one call (as reading an
  // item again would); false, with the overrun text set, once the cap is passed.
  bool charge(std::size_t bytes);
  // The reason of the last TooMuch failure.
  const std::string& overrun_text() const { return overrun_; }

 private:
  struct Archive;
  EpubBook();
  std::unique_ptr<Archive> archive_;
  Limits limits_;
  std::size_t total_read_ = 0;
  std::size_t last_inflated_ = 0;
  std::string overrun_;
  std::vector<MetadataItem> metadata_;
  std::unordered_map<std::string, ManifestItem> manifest_;
  std::vector<std::string> nav_paths_;  // items marked "nav", in manifest order
  std::vector<SpineItem> spine_;
  std::string page_direction_;
  std::vector<TocEntry> toc_;
  std::vector<std::string> front_matter_;

  // The steps of open: the archive with its entries counted; the package document's path
  // the container names; the package document's metadata, manifest, spine and guide, then
  // the table of contents.
  static std::expected<EpubBook, std::string> open_archive(int fd, const Limits& limits);
  std::expected<std::string, std::string> read_container();
  std::expected<void, std::string> read_package(const std::string& package_path);
  // A document of the package (container, package document), its failure in words.
  std::expected<std::string, std::string> read_package_file(const std::string& name, const char* what);
  std::expected<std::string, ReadFailure> read_bytes(const std::string& archive_path,
                                                     std::size_t max_bytes);
  void read_toc(const std::string& package_folder, const std::string& version,
                const std::string& ncx_id);
  // Adds an entry nested in the entry `parent` (kNoEntry: at the top).
  void add_entry(TocEntry entry, std::size_t parent);
};

// Opens the book file for reading without waiting (a FIFO does not block the open);
// -1 with errno set when it cannot be opened.
int open_book_file(const std::string& path);

// The folder part of an archive path ("" for a file at the root).
std::string folder_of(const std::string& archive_path);

}  // namespace tamsel::epub_import
