// A book whose project.json cannot be read: what is wrong and what can take its place (the
// copy every write keeps, or a structure made from the chapter files), and the opening of
// the book from that with the damaged file kept beside it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/app_error.h"
#include "core/folder.h"
#include "core/json.h"

namespace tamsel::project {

struct DamagedProjectFile {
  std::string file;                 // the damaged project.json
  std::string error;                // why it cannot be read
  std::optional<std::string> copy;  // the kept copy, when one reads
};

// Nothing when project.json reads (or is missing: the folder is then no book); otherwise
// what is wrong with it. Read beneath the book's folder handle.
std::optional<DamagedProjectFile> inspect_project_file(const fs::Folder& book);

// The error of an opening that failed on a damaged project.json: the file, its error and
// the kept copy (or that the chapter files are what is left).
AppError damaged_project_error(const DamagedProjectFile& damage);

// inspect_project_file as the page reads it: null, or {file, error, copy}.
AppResult<json::Value> inspect_project_file_command(const std::string& path);

// Writes project.json again from the kept copy, or, when there is none, from what the
// damaged file still gives (its title, author and the structure entries it holds whole)
// and the chapter files it does not name (at every depth, in name order, titled by their
// first "# " line), after keeping the damaged file beside it as "project.{N}.bak" (the
// first free N). What is written is read back first; a chapter name that would not read
// back (not UTF-8) is left out. Nothing is removed. Replies {damaged_copy, source} ("copy"
// or "chapters"), the latter with from_damaged_file (["title", "author"] as taken),
// entries_from_damaged_file, from_chapter_files (the names added) and left_out (the names
// left out, shown escaped); a project.json that reads is left as it is (InvalidArgument
// "project.json can be read: {path}"). The folder is opened once and every step goes through that handle; a path that leads
// elsewhere meanwhile is refused (book_moved_error).
AppResult<json::Value> recover_project(const std::string& path);

}  // namespace tamsel::project
