// Chapters and the book's records: the chapter file commands, the structure tree
// operations and the commands that change the tree, the chapter metadata, the book
// metadata, the corkboard layout and the collections in project.json.
//
// Every command takes its arguments already decoded (as the command table hands them
// over) and returns its reply as a JSON value; the commands that change project.json
// reply with the whole project in its reply form (see project_reply).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/app_error.h"
#include "core/json.h"
#include "project/project.h"

namespace tamsel::book {
class Book;
}

namespace tamsel::chapters {

using project::ChapterAnnotation;
using project::ChapterNode;
using project::ChapterStatus;
using project::Project;
using project::ProjectCollection;
using project::StructureNode;
using project::ThreadSuggestion;
using NodeList = std::vector<StructureNode>;

// ---------------------------------------------------------------------------------------
// Structure tree operations. Chapters are found by `file`, compared byte for byte.
// Depth-first order searches a part completely when the walk reaches it; level order
// looks at a list's own chapters first and only then into its parts, in order.

// Depth-first.
bool rename_chapter_node(NodeList& list, std::string_view file, std::string_view new_title);
bool set_chapter_node_status(NodeList& list, std::string_view file, ChapterStatus status);
// The first chapter with that file in depth-first order, or null.
ChapterNode* find_chapter_depth_first(NodeList& list, std::string_view file);

// Level order. insert_node_after puts the node directly after the found chapter in the
// list that holds it; when nothing is found the node is dropped and the tree unchanged.
bool remove_chapter_node(NodeList& list, std::string_view file);
bool insert_node_after(NodeList& list, StructureNode node, std::string_view file);

StructureNode clone_structure_node(const StructureNode& node);

// The highest number that begins a chapter's file name (the last path component, up to
// its first "-": ASCII digits, optionally after one "+", at most 4294967295), or 0.
uint32_t max_chapter_number(const NodeList& list);

// A node list by the rules of project.json.
json::Result<NodeList> parse_structure(const json::Value& value);

// ASCII letters (lower-cased) and digits kept, every run of other characters one "-",
// none leading or trailing; "chapter" when nothing is left.
std::string chapter_slug(std::string_view title);

// "chapters/NNN-slug.md" with the number one above max_chapter_number (wrapping at 2^32),
// at least three digits.
std::string new_chapter_file(const NodeList& structure, std::string_view title);

// ---------------------------------------------------------------------------------------
// Argument records.

// The optional chapter fields of update_chapter_metadata; null and absent both mean "no
// change". `clear_tension` true removes the tension after the other fields are applied.
struct ChapterMetaPatch {
  std::optional<std::string> synopsis;
  std::optional<std::string> pov;
  std::optional<std::string> setting;
  std::optional<std::vector<std::string>> tags;
  std::optional<std::string> notes;
  std::optional<bool> needs_work;
  std::optional<uint32_t> revision_round;
  std::optional<std::string> timeline;
  std::optional<std::vector<std::string>> characters;
  std::optional<std::string> purpose;
  std::optional<std::vector<std::string>> codex_refs;
  std::optional<std::vector<std::string>> codex_link_ignores;
  std::optional<std::vector<ChapterAnnotation>> annotations;
  std::optional<uint8_t> tension;
  std::optional<std::vector<std::string>> threads;
  std::optional<std::vector<ThreadSuggestion>> thread_suggestions;
  std::optional<std::string> beat;
  std::optional<std::string> story_date;
  std::optional<bool> clear_tension;
};

// Applies the present fields to the first chapter with that file in depth-first order;
// false when there is none.
bool apply_chapter_meta_patch(NodeList& list, std::string_view file, const ChapterMetaPatch& patch);

// The book metadata of update_project_metadata, each field absent (or null) for no change.
struct ProjectMetadataUpdate {
  std::optional<std::string> title;
  std::optional<std::string> author;
  std::optional<std::string> description;
  std::optional<std::string> language;
  std::optional<std::string> notes;
  std::optional<std::string> genre;
  std::optional<std::string> logline;
  std::optional<uint32_t> target_word_count;
  std::optional<std::string> pov;
  std::optional<std::string> tense;
  std::optional<std::string> beats_framework;
};

// A coordinate as it arrives: read at double precision, so that a value beyond the range
// of the stored single-precision number is seen and refused instead of becoming infinite.
struct WideCoordinate {
  double value = 0;
};

struct CorkboardPointArg {
  WideCoordinate x;
  WideCoordinate y;
};

// The `layout` argument of update_corkboard_layout: the stored layout's fields and
// defaults, with wide coordinates.
struct CorkboardLayoutArg {
  std::map<std::string, CorkboardPointArg> freeform_positions;
  bool snap_to_grid = true;
  std::string view_mode;
  std::string group_mode;
  std::string density;
  std::string status_filter;
  std::string focus_filter;
  std::string sort_key;
  std::string sort_direction;
  std::string collection_id;
};

// The text trimmed of white space when that leaves 1 to 64 bytes, else the empty text.
std::string clamp_layout_text(std::string_view text);

// ---------------------------------------------------------------------------------------
// Replies and hooks.

// The project in its reply form: the record in declaration order with `path` last.
json::Value project_reply(const Project& project);

// Records a snapshot of a saved chapter: the folder holding the project file whose history
// it joins (a handle opened beneath the book), the chapter's file name and the new text.
// Without one (and after set_snapshot_function({})) saves take no snapshot.
using SnapshotFunction = std::function<AppResult<std::optional<std::filesystem::path>>(
    const fs::Folder& root, std::string_view chapter_name, std::string_view text)>;

// What a save found another program had done to the chapter, and where that program's
// text is now, for the page to tell the author.
struct OutsideChange {
  enum class Outcome {
    Kept,     // another program's text is kept in the history
    Left,     // it could not be kept there: it is in `file`, beside the chapter
    Deleted,  // the file was gone: the save made it again, with the author's text only
  };
  std::string project_path;  // as the save received them
  std::string path;
  Outcome outcome = Outcome::Kept;
  std::string file;  // with Left: the file that holds the other text
};

// Told each time a save found the chapter changed or removed by another program; none
// installed, nobody is told.
using OutsideChangeNotice = std::function<void(const OutsideChange&)>;

// Whether the history the folder `root` (holding project.json) keeps for the chapter
// named `chapter_name` already holds `text`.
using HistoryHoldsFunction =
    std::function<bool(const fs::Folder& root, std::string_view chapter_name, std::string_view text)>;

// What a save names as the text its edit was made from: a hash of that text (as the page
// holds it, LF line ends), 16 lowercase hex digits of the 64-bit FNV-1a of its UTF-8 bytes.
std::string chapter_text_hash(std::string_view text);

// What the chapter commands remember of the open book, owned by its session: the text of
// each chapter as this program last read or wrote it (as a hash, so that another
// program's change shows whatever it did to the file's size and time) and the line ends
// each file had when it was read (a save writes them back; a chapter not read in this
// session is saved as the page sent it); and the hooks a save calls. clear() forgets the
// chapters and keeps the hooks.
class ChapterMemory {
 public:
  ChapterMemory();
  ~ChapterMemory();
  ChapterMemory(const ChapterMemory&) = delete;
  ChapterMemory& operator=(const ChapterMemory&) = delete;

  void clear();
  // The snapshot of every save.
  void set_snapshot_function(SnapshotFunction fn);
  // Keeps the text found on disk when a save finds the chapter changed since this program
  // last read or wrote it (an unthrottled snapshot); none installed, nothing is kept.
  void set_outside_edit_snapshot_function(SnapshotFunction fn);
  void set_outside_change_notice(OutsideChangeNotice fn);
  // Asked before a chapter's temporary file left by a writer that was killed is removed.
  void set_history_holds_function(HistoryHoldsFunction fn);

  struct State;
  State& state() { return *state_; }

 private:
  std::unique_ptr<State> state_;
};

// Moves one file or folder into the desktop trash; a refusal is the Trash error with the
// trash's own text.
AppResult<void> move_to_trash(const fs::Folder& folder, std::string_view name);

// ---------------------------------------------------------------------------------------
// Commands. Argument keys in the comments are those the page sends.

// read_chapter {projectPath, path}: the chapter's text as a string, its line ends as LF.
AppResult<json::Value> read_chapter(ChapterMemory& memory, const fs::Folder& book, const std::string& path);
// save_chapter {projectPath, path, content, base?}: `path` as received. The LF text is
// written with the line ends the file had when it was read (CRLF, CR or LF). `base`
// (chapter_text_hash) names the text the edit was made from: a file whose text is another
// is kept in the history first and the page told (OutsideChange), and so is a file that is
// gone. Without a base, the text this copy last read or wrote counts as the edit's base.
AppResult<json::Value> save_chapter(ChapterMemory& memory, const fs::Folder& book, const std::string& path,
                                    const std::string& content, const std::optional<std::string>& base = std::nullopt);
// Both beneath the book's folder handle, with `memory` what this copy remembers of its
// chapters; on an open book, with its own (book.chapter_memory.get()).
AppResult<json::Value> read_chapter(book::Book& book, const std::string& path);
AppResult<json::Value> save_chapter(book::Book& book, const std::string& path, const std::string& content,
                                    const std::optional<std::string>& base = std::nullopt);
// The temporary files of the book's chapters whose writer was killed (or let go of them
// without a word) hold a text: the author's unsaved one, or another program's that a save
// swapped out. Each whose text neither the chapter nor its history holds is kept in the
// history; then it goes. One that cannot be kept stays. Run when the window opens the book,
// with the structure it read (or read here).
void keep_left_chapter_texts(book::Book& book, const std::vector<StructureNode>& structure);
void keep_left_chapter_texts(book::Book& book);
// create_chapter {projectPath, title, after?}: {project, file}.
AppResult<json::Value> create_chapter(const project::BookAt& project_path, const std::string& title,
                                      const std::optional<std::string>& after);
// delete_chapter {projectPath, file}: the project.
AppResult<json::Value> delete_chapter(const project::BookAt& project_path, const std::string& file);
// rename_chapter {projectPath, file, newTitle}: the project.
AppResult<json::Value> rename_chapter(const project::BookAt& project_path, const std::string& file,
                                      const std::string& new_title);
// set_chapter_status {projectPath, file, status}: the project.
AppResult<json::Value> set_chapter_status(const project::BookAt& project_path,
                                          const std::string& file, ChapterStatus status);
// reorder_structure {projectPath, newStructure}: the project. The structure is taken as
// any JSON value and decoded here ("invalid structure: ..." when it is not a node list).
AppResult<json::Value> reorder_structure(const project::BookAt& project_path,
                                         const json::Value& new_structure);
// update_chapter_metadata {projectPath, file, patch}: the project.
AppResult<json::Value> update_chapter_metadata(const project::BookAt& project_path,
                                               const std::string& file,
                                               const ChapterMetaPatch& patch);
// update_project_metadata {projectPath, title?, author?, description?, language?, notes?,
// genre?, logline?, targetWordCount?, pov?, tense?, beatsFramework?}: the project.
AppResult<json::Value> update_project_metadata(const project::BookAt& project_path,
                                               const ProjectMetadataUpdate& update);
// update_corkboard_layout {projectPath, layout}: the project.
AppResult<json::Value> update_corkboard_layout(const project::BookAt& project_path,
                                               const CorkboardLayoutArg& layout);
// update_project_collections {projectPath, collections}: the project.
AppResult<json::Value> update_project_collections(
    const project::BookAt& project_path, const std::vector<ProjectCollection>& collections);

}  // namespace tamsel::chapters

// ---------------------------------------------------------------------------------------
// JSON declarations of the argument records.
namespace tamsel::json {

template <>
struct Record<chapters::ChapterMetaPatch> {
  using T = chapters::ChapterMetaPatch;
  static constexpr std::string_view name = "ChapterMetaPatch";
  static constexpr bool allow_seq = false;
  static constexpr auto fields = std::tuple{
      field("synopsis", &T::synopsis, Omit::IfNone),
      field("pov", &T::pov, Omit::IfNone),
      field("setting", &T::setting, Omit::IfNone),
      field("tags", &T::tags, Omit::IfNone),
      field("notes", &T::notes, Omit::IfNone),
      field("needs_work", &T::needs_work, Omit::IfNone),
      field("revision_round", &T::revision_round, Omit::IfNone),
      field("timeline", &T::timeline, Omit::IfNone),
      field("characters", &T::characters, Omit::IfNone),
      field("purpose", &T::purpose, Omit::IfNone),
      field("codex_refs", &T::codex_refs, Omit::IfNone),
      field("codex_link_ignores", &T::codex_link_ignores, Omit::IfNone),
      field("annotations", &T::annotations, Omit::IfNone),
      field("tension", &T::tension, Omit::IfNone),
      field("threads", &T::threads, Omit::IfNone),
      field("thread_suggestions", &T::thread_suggestions, Omit::IfNone),
      field("beat", &T::beat, Omit::IfNone),
      field("story_date", &T::story_date, Omit::IfNone),
      field("clear_tension", &T::clear_tension, Omit::IfNone)};
};

// Read like the stored single-precision coordinate (same expected-type name), kept wide.
template <>
struct Codec<chapters::WideCoordinate> {
  static Result<chapters::WideCoordinate> decode(Decoder& d) {
    auto r = d.read_double("f32");
    if (!r) return err(std::move(r.error()));
    return chapters::WideCoordinate{*r};
  }
  static Value encode(const chapters::WideCoordinate& c) { return Value(c.value); }
};

template <>
struct Record<chapters::CorkboardPointArg> {
  using T = chapters::CorkboardPointArg;
  static constexpr std::string_view name = "CorkboardPoint";
  static constexpr bool allow_seq = false;
  static constexpr auto fields = std::tuple{required("x", &T::x), required("y", &T::y)};
};

template <>
struct Record<chapters::CorkboardLayoutArg> {
  using T = chapters::CorkboardLayoutArg;
  static constexpr std::string_view name = "CorkboardLayout";
  static constexpr bool allow_seq = false;
  static constexpr auto fields = std::tuple{
      field("freeform_positions", &T::freeform_positions),
      field("snap_to_grid", &T::snap_to_grid),
      field("view_mode", &T::view_mode),
      field("group_mode", &T::group_mode),
      field("density", &T::density),
      field("status_filter", &T::status_filter),
      field("focus_filter", &T::focus_filter),
      field("sort_key", &T::sort_key),
      field("sort_direction", &T::sort_direction),
      field("collection_id", &T::collection_id)};
};

}  // namespace tamsel::json
