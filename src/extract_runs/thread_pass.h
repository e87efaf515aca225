// The project side of the digest and thread passes: the chapters an extraction visits,
// the digest cache beside the project, the thread names of the book, the outline texts of
// the thread prompt, and the filter and store of thread suggestions.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.h"
#include "extract/extract.h"
#include "project/project.h"

namespace tamsel::extract_runs {

namespace fs = std::filesystem;

// One listed chapter: its file exactly as stored in its node, and its title.
struct ChapterRef {
  std::string file;
  std::string title;
};

// The chapters of the structure, depth first, whose file holds a byte other than ASCII
// white space.
AppResult<std::vector<ChapterRef>> list_nonempty_chapters(const fs::path& project);
bool chapter_has_text(const fs::path& project, std::string_view file);
// The chapter's text, or nothing when it is to be skipped (refused path, not a regular
// file, unreadable, not UTF-8, blank).
std::optional<extract::ChapterText> read_chapter_text(const fs::path& project, const ChapterRef& ref);

// --- Digest cache ----------------------------------------------------------------------

fs::path digests_dir(const fs::path& project);
std::string digest_file_name(std::string_view chapter_file);
fs::path digest_path(const fs::path& project, std::string_view chapter_file);
std::string serialize_digest(const extract::ChapterDigest& d);
std::optional<extract::ChapterDigest> parse_digest_file(std::string_view text);
std::optional<extract::ChapterDigest> load_chapter_digest(const fs::path& project, std::string_view chapter_file);
// Writes a non-empty digest whole; every failure is ignored.
void store_chapter_digest(const fs::path& project, const extract::ChapterDigest& d);

// --- Thread names ----------------------------------------------------------------------

AppResult<std::set<std::string>> collect_used_thread_names(const fs::path& project);
AppResult<std::set<std::string>> chapter_thread_names(const fs::path& project, std::string_view file);

// --- Outline texts -----------------------------------------------------------------------

using DigestTable = std::map<std::string, extract::ChapterDigest>;
void build_outline_text(const std::vector<project::StructureNode>& nodes, const DigestTable& digests,
                        std::vector<std::string>& full, std::vector<std::string>& brief,
                        uint64_t& counter);
void threads_outline_lines(const std::vector<project::StructureNode>& nodes,
                           std::vector<std::string>& full, std::vector<std::string>& brief,
                           uint64_t& counter);
std::string codex_names_block(const fs::path& project);
AppResult<extract::ThreadPromptContext> threads_outline(const fs::path& project, uint64_t chapter_count);

// --- Suggestions -------------------------------------------------------------------------

inline constexpr std::size_t kMaxSuggestions = 4;
std::vector<project::ThreadSuggestion> filter_thread_suggestions(
    const std::vector<extract::AiThreadItem>& items, const std::set<std::string>& chapter_names);
bool set_chapter_suggestions(std::vector<project::StructureNode>& nodes, std::string_view file,
                             const std::vector<project::ThreadSuggestion>& suggestions);
AppResult<void> store_thread_suggestions(const fs::path& project, std::string_view file,
                                         const std::vector<project::ThreadSuggestion>& suggestions);

}  // namespace tamsel::extract_runs
