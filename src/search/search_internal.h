// Helpers shared by the search and replace sources of this module.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "core/app_error.h"
#include "core/regex.h"
#include "search/search.h"

namespace tamsel::search::detail {

// The engine's failure (a syntax error or a limit hit while matching) as the
// invalid-pattern error.
AppError pattern_error(const regex::Error& e);

// The one matcher of a query, which the search and the replace both drive: the search
// sends each match to the hits of its chapter, the replace to the new text of its chapter.
// A literal query between word boundaries is looked for as the literal alone, which the
// engine finds as fast as any text, and the whole pattern is then tried anchored at each
// place it is found: a pattern that begins with a look-around is otherwise tried at every
// character of the text. The matches are the same: the boundaries match no text, so the
// whole pattern matches only where the literal begins, and every such place is tried in
// order.
class Matcher {
 public:
  // The query compiled as build_search_regex compiles it, with its errors.
  static AppResult<Matcher> build(std::string_view query, const SearchOptions& options);

  // Calls `fn` with every match of the valid UTF-8 text `t` in order, as
  // Regex::for_each_valid gives them, until it returns false.
  regex::Result<void> for_each(std::string_view t, const std::function<bool(regex::Span)>& fn) const;
  // Whether the valid UTF-8 text `t` holds a match.
  regex::Result<bool> finds(std::string_view t) const;
  // Every match of the valid UTF-8 text `t` replaced by `replacement`: expanded ("$1",
  // "${name}", "$$") for a regex query, inserted as it stands otherwise.
  regex::Result<regex::Replaced> replace_all(std::string_view t, std::string_view replacement) const;

 private:
  Matcher(regex::Regex whole, bool expand) : whole_(std::move(whole)), expand_(expand) {}
  regex::Regex whole_;
  bool expand_ = false;
  std::optional<regex::Regex> literal_;
  std::optional<regex::Regex> anchored_;
};

}  // namespace tamsel::search::detail
