/*
 * Scores a list of predicted names against expected entries, each a list of aliases. Both sides go
 * through the same normalization, then match when equal or when one holds the other as a run of
 * whole words. The resulting tallies feed precision, recall and F1; hits are counted per expected
 * entry, false positives per prediction.
 */
#include <cstdio>

#include "core/unicode.h"
#include "eval/eval.h"

namespace tamsel::eval {

std::string normalize_name(std::string_view name) {
  std::string lower = unicode::to_lower(name);
  // Letters and numbers stay; every other character becomes a word break.
  std::string words;
  std::string current;
  // An empty word is dropped, so a run of separators leaves one blank: "Dr. No" becomes "dr no".
  auto flush = [&] {
    if (current.empty()) return;
    if (!words.empty()) words += ' ';
    words += current;
    current.clear();
  };
  for (unicode::CodePoint c : unicode::code_points(lower)) {
    if (unicode::is_alphanumeric(c.cp))
      unicode::append_utf8(current, c.cp);
    else
      flush();
  }
  flush();
  // At most one article goes, and only with a word after it: "The A Team" gives "a team", while
  // "The" stays "the".
  for (std::string_view article : {"the ", "a ", "an "}) {
    if (std::string_view(words).starts_with(article)) {
      words.erase(0, article.size());
      break;
    }
  }
  return words;
}

namespace {

std::vector<std::string_view> split_blanks(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    auto pos = s.find(' ', start);
    if (pos == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, pos - start));
    start = pos + 1;
  }
}

}  // namespace

// Tries each word offset, so "ann" is found in "mary ann" but not in "joanna".
bool contains_words(std::string_view haystack, std::string_view needle) {
  auto hay = split_blanks(haystack);
  auto need = split_blanks(needle);
  if (need.size() > hay.size()) return false;
  for (std::size_t i = 0; i + need.size() <= hay.size(); ++i) {
    bool all = true;
    for (std::size_t j = 0; j < need.size() && all; ++j) all = hay[i + j] == need[j];
    if (all) return true;
  }
  return false;
}

Score score_names(const std::vector<std::string>& predicted,
                  const std::vector<std::vector<std::string>>& expected) {
  std::vector<std::vector<std::string>> aliases(expected.size());
  for (std::size_t e = 0; e < expected.size(); ++e)
    for (const auto& a : expected[e])
      if (auto n = normalize_name(a); !n.empty()) aliases[e].push_back(std::move(n));
  std::vector<bool> found(expected.size(), false);
  Score s;
  for (const auto& name : predicted) {
    std::string p = normalize_name(name);
    bool matched = false;
    if (!p.empty()) {
      for (std::size_t e = 0; e < expected.size(); ++e) {
        for (const auto& a : aliases[e]) {
          if (p == a || contains_words(p, a) || contains_words(a, p)) {
            matched = true;
            found[e] = true;
            // Leaves only the alias loop: one prediction can credit several entries.
            break;
          }
        }
      }
    }
    if (!matched) ++s.fp;
  }
  // Entries found repeatedly count once, so tp and miss add up to the number of entries.
  for (bool f : found) s.tp += f ? 1 : 0;
  s.miss = expected.size() - s.tp;
  return s;
}

double precision(const Score& s) {
  return s.tp + s.fp == 0 ? 1.0 : static_cast<double>(s.tp) / static_cast<double>(s.tp + s.fp);
}
double recall(const Score& s) {
  return s.tp + s.miss == 0 ? 1.0
                            : static_cast<double>(s.tp) / static_cast<double>(s.tp + s.miss);
}
double f1(const Score& s) {
  double p = precision(s), r = recall(s);
  // With tp 1, fp 1 and miss 0, p is 0.5 and r is 1, giving 1 / 1.5, about 0.67.
  return p + r == 0.0 ? 0.0 : (2.0 * p) * r / (p + r);
}

std::string two_decimals(double v) {
  // glibc rounds the exact binary value, a tie going to the even digit.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

}  // namespace tamsel::eval
