// The project folder: the records of project.json, their file and reply forms, the lock
// around read-modify-write of the file, and the checks that keep project-relative and
// absolute chapter paths inside the folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "core/app_error.h"
#include "core/folder.h"
#include "core/fs.h"
#include "core/json.h"

namespace tamsel::project {

// ---------------------------------------------------------------------------------------
// Chapter metadata records.

enum class ChapterStatus { Draft, Revised, Final };

// "draft", "revised" or "final".
std::string_view chapter_status_name(ChapterStatus s);

// Decodes a status given as a JSON value: a name, or an object holding exactly one entry
// whose key is the name and whose value is null. The value is only read. Errors carry no
// position.
json::Result<ChapterStatus> chapter_status_from_value(const json::Value& v);

struct ChapterAnnotation {
  std::string id;
  uint64_t from = 0;
  uint64_t to = 0;
  std::string quote;
  std::string body;
  bool done = false;
  std::string created;
  bool operator==(const ChapterAnnotation&) const = default;
};

struct ThreadSuggestion {
  std::string name;
  std::string evidence;
  std::string description;
  float confidence = 0;
  bool operator==(const ThreadSuggestion&) const = default;
};

// ---------------------------------------------------------------------------------------
// The structure tree: parts holding parts and chapters, in reading order.

struct StructureNode;

struct PartNode {
  std::string title;
  std::vector<StructureNode> children;
  bool operator==(const PartNode&) const;
};

struct ChapterNode {
  std::string title;
  std::string file;  // project-relative, "/" between components
  ChapterStatus status = ChapterStatus::Draft;
  std::string synopsis;
  std::string pov;
  std::string setting;
  std::vector<std::string> tags;
  std::string notes;
  bool needs_work = false;
  uint32_t revision_round = 0;
  std::string timeline;
  std::vector<std::string> characters;
  std::string purpose;
  std::vector<std::string> codex_refs;
  std::vector<std::string> codex_link_ignores;
  std::vector<ChapterAnnotation> annotations;
  std::optional<uint8_t> tension;
  std::vector<std::string> threads;
  std::vector<ThreadSuggestion> thread_suggestions;
  std::optional<std::string> beat;
  std::optional<std::string> story_date;
  bool operator==(const ChapterNode&) const = default;
};

// A node is a part or a chapter; in JSON an object tagged by its "type" key.
struct StructureNode : std::variant<PartNode, ChapterNode> {
  using std::variant<PartNode, ChapterNode>::variant;
  bool is_part() const { return index() == 0; }
  bool is_chapter() const { return index() == 1; }
  PartNode& part() { return std::get<PartNode>(*this); }
  const PartNode& part() const { return std::get<PartNode>(*this); }
  ChapterNode& chapter() { return std::get<ChapterNode>(*this); }
  const ChapterNode& chapter() const { return std::get<ChapterNode>(*this); }
  bool operator==(const StructureNode& o) const {
    return static_cast<const std::variant<PartNode, ChapterNode>&>(*this) ==
           static_cast<const std::variant<PartNode, ChapterNode>&>(o);
  }
};

inline bool PartNode::operator==(const PartNode& o) const {
  return title == o.title && children == o.children;
}

// ---------------------------------------------------------------------------------------
// Top-level records besides the tree.

struct ThreadDef {
  std::string name;
  std::string description;
  std::vector<std::string> linked_codex_ids;
  bool operator==(const ThreadDef&) const = default;
};

struct ProjectCollection {
  std::string id;
  std::string name;
  std::vector<std::string> files;
  bool operator==(const ProjectCollection&) const = default;
};

struct CorkboardPoint {
  float x = 0;
  float y = 0;
  bool operator==(const CorkboardPoint&) const = default;
};

// A default-constructed layout is the default layout, which the file leaves out.
struct CorkboardLayout {
  std::map<std::string, CorkboardPoint> freeform_positions;  // keyed by chapter file
  bool snap_to_grid = true;
  std::string view_mode;
  std::string group_mode;
  std::string density;
  std::string status_filter;
  std::string focus_filter;
  std::string sort_key;
  std::string sort_direction;
  std::string collection_id;
  bool operator==(const CorkboardLayout&) const = default;
};

struct Project {
  std::string title;
  std::string author;
  std::string language = "en";
  std::string description;
  std::string notes;
  std::string created;
  std::vector<StructureNode> structure;
  std::string genre;
  std::string logline;
  std::optional<uint32_t> target_word_count;
  std::string pov;
  std::string tense;
  std::string beats_framework = "save-the-cat";
  CorkboardLayout corkboard_layout;
  std::vector<ProjectCollection> collections;
  std::vector<ThreadDef> threads;
  // The folder as given to read_project; never stored in the file.
  std::string path;
  bool operator==(const Project&) const = default;
};

// ---------------------------------------------------------------------------------------
// The file and the reply.

// Reads <folder>/project.json: Io when it cannot be read or is not UTF-8, Json when it
// does not parse. `path` is set to the folder's text.
AppResult<Project> read_project(const std::filesystem::path& folder);
// The two steps of read_project, with its errors: the file's text, and the record from it.
AppResult<std::string> read_project_text(const std::filesystem::path& folder);
AppResult<Project> parse_project_text(const std::filesystem::path& folder, std::string_view text);

// Replaces <folder>/project.json (through project.json.tmp) with the record, `path` left
// out. The folder is not created.
AppResult<void> write_project(const std::filesystem::path& folder, const Project& project);
// Every write of project.json writes the same text to this file of the hidden folder
// first: the last structure that was written whole.
inline constexpr std::string_view kKeptProjectCopy = "project.json.bak";

// The same through the book's folder handle (the record's `path` is the handle's path).
AppResult<Project> read_project(const fs::Folder& book);
AppResult<std::string> read_project_text(const fs::Folder& book);
AppResult<void> write_project(const fs::Folder& book, const Project& project);

// The exact text write_project stores: pretty, keys sorted, no final newline.
std::string project_to_file_text(const Project& project);

// The compact reply form: declaration order, `path` after the record's fields,
// single-precision numbers in their shortest text; open_project's reply gives the chapter
// files no structure entry names last, as `unnamed_files`, when there are any.
std::string project_to_reply_json(const Project& project, std::span<const std::string> unnamed_files = {});

// The record as a JSON value in declaration order, without `path` (both forms above
// print this value).
json::Value project_to_value(const Project& project);

// Held around every read-modify-write of any project.json. Guards no data; taking it
// never fails (a holder that failed has released it). Between running copies of the
// program the folder lock (lock_project_folder) serialises the same sections.
extern std::mutex PROJECT_LOCK;

// The folder lock of the project folder (fs::lock_folder), taken inside PROJECT_LOCK:
// Io "project is busy in another Tamsel window" after 10 s.
class ProjectLock {
 public:
  std::unique_lock<std::mutex> local;
  fs::FolderLock folder;
};
AppResult<ProjectLock> lock_project(const std::filesystem::path& folder);
AppResult<ProjectLock> lock_project(const fs::Folder& book);

// The one read-modify-write of project.json: under the project's lock, the file is read,
// `change` works on the record and may refuse (its error; nothing is written) or leave it
// as it was (false; nothing is written); a record it changed (true) is written back. The
// result is the record as the file now holds it.
AppResult<Project> modify_project(const std::filesystem::path& folder,
                                  const std::function<AppResult<bool>(Project&)>& change);
// The same through the book's folder handle.
AppResult<Project> modify_project(const fs::Folder& book, const std::function<AppResult<bool>(Project&)>& change);

// ---------------------------------------------------------------------------------------
// Paths inside the project folder.

// The canonical form of the path, or of its nearest existing ancestor; nothing when no
// ancestor can be made canonical.
std::optional<std::filesystem::path> nearest_existing_canonical(const std::filesystem::path& p);

// Names made from titles (project folders, chapter files, codex ids) are cut to this many
// bytes, well below the file system's 255, so that numbers and endings still fit; the
// title itself stays whole where it is stored.
inline constexpr std::size_t kMaxSlugBytes = 200;

// The book's folder for one command: opened once (fs::Folder::open), and every file of
// the book is then opened beneath it. Its project.json must be a regular file there:
// "not a Tamsel project (missing project.json): {path}" otherwise.
AppResult<fs::Folder> open_book(const std::filesystem::path& root);

// The book a subsystem works in: the folder handle of the book its command holds open,
// never a path (a path would be a second way in, which may lead into another book once
// the folder was moved or replaced). Every file of the book is reached beneath it.
class BookAt {
 public:
  BookAt(const fs::Folder& folder) : folder_(&folder), path_(fs::path_text(folder.path())) {}
  // The text the book was opened with, for messages.
  const std::string& path() const { return path_; }
  const fs::Folder& folder() const { return *folder_; }
  // A handle of its own on the book's folder (the held one's duplicate).
  AppResult<fs::Folder> open() const { return folder_->duplicate(); }

 private:
  const fs::Folder* folder_;
  std::string path_;
};
// modify_project through the book's handle.
AppResult<Project> modify_project_at(const BookAt& at, const std::function<AppResult<bool>(Project&)>& change);
// read_project through the book's handle.
AppResult<Project> read_project_at(const BookAt& at);

// Refuses "", ".", ".." and anything holding '/', '\\' or NUL, for names that stand as one
// component inside a data folder (ids, stamps): InvalidArgument "invalid name component:
// {value}".
AppResult<void> check_name_component(std::string_view value);

// Whether a project-relative structure file names a chapter file: never the project's own
// file nor anything inside its hidden folder.
bool is_chapter_file_name(std::string_view file);

// The name below the book of a chapter a caller named, by its path or by its structure
// name ("/" or "\" separated): InvalidArgument "path escapes project root: {file}" for a
// path outside the book or with "..", "not a chapter file: {file}" for project.json or a
// file of the hidden folder.
AppResult<std::string> chapter_name(const fs::Folder& book, std::string_view file);

// data_folder in the book's folder.
AppResult<std::optional<fs::Folder>> open_data_folder(const class BookAt& root, std::string_view below,
                                                      fs::Create create);

// A file of a data folder that this program wrote: nothing when it does not exist, a link
// in its place refused ("path escapes project root: {path}"), else its UTF-8 text read
// with `cap`.
AppResult<std::optional<std::string>> read_data_file(const fs::Folder& dir, std::string_view name,
                                                     std::uint64_t cap);

// The text of a chapter the structure names (chapter_name, then a UTF-8 read beneath the
// book capped at fs::caps::kChapter).
AppResult<std::string> read_chapter_file(const fs::Folder& book, std::string_view file);

// The hidden folder of the book, or a folder below it (`below`, e.g. "snapshots"), opened
// beneath the book: a link anywhere on the way is refused ("path escapes project root").
// With Create::Yes missing levels are made; without it a missing level gives nothing.
AppResult<std::optional<fs::Folder>> data_folder(const fs::Folder& book, std::string_view below,
                                                 fs::Create create);

// Commands that read or write inside a project folder first require its project.json:
// "not a Tamsel project (missing project.json): {path}". A path holding a NUL is refused
// first ("path contains a NUL character").
AppError not_a_project_error(std::string_view project_path);
// A book whose path no longer leads to the folder that was opened: InvalidArgument "the
// book folder {path} is no longer the folder that was opened (it was moved or replaced);
// open it again". Nothing is read or written after it.
AppError book_moved_error(const std::string& path);
AppResult<void> require_project_folder(std::string_view project_path);
// The same for a book a command reached (its project.json looked at beneath its handle).
AppResult<void> require_project_at(const class BookAt& at);

}  // namespace tamsel::project

// ---------------------------------------------------------------------------------------
// JSON declarations of the records.
namespace tamsel::json {

template <>
struct Record<project::ChapterAnnotation> {
  using T = project::ChapterAnnotation;
  static constexpr std::string_view name = "ChapterAnnotation";
  static constexpr bool allow_seq = false;
  static constexpr auto fields = std::tuple{
      required("id", &T::id),           required("from", &T::from),
      required("to", &T::to),           field("quote", &T::quote),
      field("body", &T::body),          field("done", &T::done),
      field("created", &T::created)};
};

template <>
struct Record<project::ThreadSuggestion> {
  using T = project::ThreadSuggestion;
  static constexpr std::string_view name = "ThreadSuggestion";
  static constexpr bool allow_seq = false;
  static constexpr auto fields = std::tuple{
      required("name", &T::name), field("evidence", &T::evidence),
      field("description", &T::description), field("confidence", &T::confidence)};
};

template <>
struct Record<project::PartNode> {
  using T = project::PartNode;
  static constexpr std::string_view name = "variant StructureNode::Part";
  static constexpr bool allow_seq = false;
  static constexpr auto fields =
      std::tuple{required("title", &T::title), required("children", &T::children)};
};

template <>
struct Record<project::ChapterNode> {
  using T = project::ChapterNode;
  static constexpr std::string_view name = "variant StructureNode::Chapter";
  static constexpr bool allow_seq = false;
  static constexpr auto fields = std::tuple{
      required("title", &T::title),
      required("file", &T::file),
      field("status", &T::status),
      field("synopsis", &T::synopsis),
      field("pov", &T::pov),
      field("setting", &T::setting),
      field("tags", &T::tags),
      field("notes", &T::notes),
      field("needs_work", &T::needs_work),
      field("revision_round", &T::revision_round),
      field("timeline", &T::timeline),
      field("characters", &T::characters),
      field("purpose", &T::purpose),
      field("codex_refs", &T::codex_refs),
      field("codex_link_ignores", &T::codex_link_ignores, Omit::IfEmpty),
      field("annotations", &T::annotations),
      field("tension", &T::tension, Omit::IfNone),
      field("threads", &T::threads, Omit::IfEmpty),
      field("thread_suggestions", &T::thread_suggestions, Omit::IfEmpty),
      field("beat", &T::beat, Omit::IfNone),
      field("story_date", &T::story_date, Omit::IfNone)};
};

template <>
struct Record<project::ThreadDef> {
  using T = project::ThreadDef;
  static constexpr std::string_view name = "ThreadDef";
  static constexpr bool allow_seq = false;
  static constexpr auto fields =
      std::tuple{required("name", &T::name), field("description", &T::description),
                 field("linked_codex_ids", &T::linked_codex_ids)};
};

template <>
struct Record<project::ProjectCollection> {
  using T = project::ProjectCollection;
  static constexpr std::string_view name = "ProjectCollection";
  static constexpr bool allow_seq = false;
  static constexpr auto fields = std::tuple{required("id", &T::id), required("name", &T::name),
                                            field("files", &T::files, Omit::IfEmpty)};
};

template <>
struct Record<project::CorkboardPoint> {
  using T = project::CorkboardPoint;
  static constexpr std::string_view name = "CorkboardPoint";
  static constexpr bool allow_seq = false;
  static constexpr auto fields = std::tuple{required("x", &T::x), required("y", &T::y)};
};

template <>
struct Record<project::CorkboardLayout> {
  using T = project::CorkboardLayout;
  static constexpr std::string_view name = "CorkboardLayout";
  static constexpr bool allow_seq = false;
  static constexpr auto fields = std::tuple{
      field("freeform_positions", &T::freeform_positions, Omit::IfEmpty),
      field("snap_to_grid", &T::snap_to_grid),
      field("view_mode", &T::view_mode, Omit::IfEmpty),
      field("group_mode", &T::group_mode, Omit::IfEmpty),
      field("density", &T::density, Omit::IfEmpty),
      field("status_filter", &T::status_filter, Omit::IfEmpty),
      field("focus_filter", &T::focus_filter, Omit::IfEmpty),
      field("sort_key", &T::sort_key, Omit::IfEmpty),
      field("sort_direction", &T::sort_direction, Omit::IfEmpty),
      field("collection_id", &T::collection_id, Omit::IfEmpty)};
};

// `path` is not a stored field: it is never read from the file and is added to the reply
// by project_to_reply_json.
template <>
struct Record<project::Project> {
  using T = project::Project;
  static constexpr std::string_view name = "Project";
  static constexpr bool allow_seq = false;
  static constexpr auto fields = std::tuple{
      required("title", &T::title),
      field("author", &T::author),
      field("language", &T::language),
      field("description", &T::description),
      field("notes", &T::notes),
      field("created", &T::created),
      field("structure", &T::structure),
      field("genre", &T::genre),
      field("logline", &T::logline),
      field("target_word_count", &T::target_word_count),
      field("pov", &T::pov),
      field("tense", &T::tense),
      field("beats_framework", &T::beats_framework),
      field("corkboard_layout", &T::corkboard_layout, Omit::IfDefault),
      field("collections", &T::collections, Omit::IfEmpty),
      field("threads", &T::threads, Omit::IfEmpty)};
};

// A status inside a chapter node is read from the node's buffered entries; reading it
// whole first gives the same rules whatever the source.
template <>
struct Enum<project::ChapterStatus> {
  static constexpr std::string_view name = "ChapterStatus";
  static constexpr std::array<std::string_view, 3> names = {"draft", "revised", "final"};
  static constexpr EnumForm form = EnumForm::Value;
};

template <>
struct Codec<project::StructureNode> {
  static Result<project::StructureNode> decode(Decoder& d);
  static Value encode(const project::StructureNode& n);
  static void write(TextWriter& w, const project::StructureNode& n);
};

}  // namespace tamsel::json
