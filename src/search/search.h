// Measuring and searching the manuscript: the word counter, the project-wide search and
// the replace operations built on it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "core/app_error.h"
#include "core/json.h"

namespace tamsel::search {

// ---------------------------------------------------------------------------------------
// Word counter.

inline constexpr uint32_t READING_WORDS_PER_MINUTE = 250;

struct TextStats {
  uint64_t words = 0;
  uint64_t characters = 0;  // Unicode scalar values
  uint64_t paragraphs = 0;  // runs of consecutive non-blank lines
  uint32_t estimated_reading_minutes = 0;
  bool operator==(const TextStats&) const = default;
};

// A word is a run of non-White_Space characters holding at least one letter or number
// (Alphabetic, or general category Nd, Nl, No). Linear, allocation-free, thread-safe.
// Bytes that are not valid UTF-8 count as one character each maximal ill-formed run.
TextStats count_words(std::string_view text);

// get_word_count {content}: the four measures of the text.
AppResult<json::Value> get_word_count(const std::string& content);

}  // namespace tamsel::search

namespace tamsel::json {

template <>
struct Record<search::TextStats> {
  using T = search::TextStats;
  static constexpr std::string_view name = "TextStats";
  static constexpr auto fields =
      std::tuple{field("words", &T::words), field("characters", &T::characters),
                 field("paragraphs", &T::paragraphs),
                 field("estimated_reading_minutes", &T::estimated_reading_minutes)};
};

}  // namespace tamsel::json
