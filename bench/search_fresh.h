// The search of a book not held open, as a command on a closed book runs it: the book
// opened for the call, its chapters read afresh.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "book/book.h"
#include "core/app_error.h"
#include "search/search.h"

namespace tamsel::bench {

inline AppResult<std::vector<search::SearchHit>> search_fresh(
    const std::filesystem::path& root, std::string_view query, const std::optional<search::SearchOptions>& options,
    search::Previews previews = search::Previews::Line) {
  auto opened = book::Book::open(root.string());
  if (!opened) return fail(std::move(opened.error()));
  return search::search_project(**opened, query, options, previews);
}

}  // namespace tamsel::bench
