// A test's book opened once from its folder, as a command opens a book it does not hold
// yet, so that the subsystems under test are handed the book's folder handle (they take
// no path).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>

#include "core/folder.h"
#include "project/project.h"
#include "project/project_commands.h"

namespace tamsel::testing {

// The path's checks of a first opening ("project path does not exist: {path}", "not a
// Tamsel project (missing project.json): {path}"), then its one opening.
inline AppResult<fs::Folder> open_book_folder(const std::filesystem::path& path) {
  if (auto checked = project::check_openable_project(path.string()); !checked) return fail(checked.error());
  return project::open_book(path);
}

// The folder of a book the test made, opened as the book holds it (without the
// project.json check of a first opening, which tests of a folder that lost it leave out):
// ends the test program when it cannot be opened, which is the fixture's fault, never the
// code's under test.
inline fs::Folder book_folder(const std::filesystem::path& path) {
  auto book = fs::Folder::open(path);
  if (!book) {
    std::fprintf(stderr, "test book %s cannot be opened: %s\n", path.string().c_str(),
                 book.error().display().c_str());
    std::abort();
  }
  return std::move(*book);
}

// `run` on the book opened from `path` (a refusal of the opening is the result), for
// tables whose cases name a folder that is no book.
template <class Run>
auto in_book(const std::filesystem::path& path, Run&& run) -> decltype(run(std::declval<const fs::Folder&>())) {
  auto book = open_book_folder(path);
  if (!book) return fail(std::move(book.error()));
  return run(*book);
}

}  // namespace tamsel::testing
