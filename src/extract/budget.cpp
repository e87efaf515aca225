// Prompt budgets and the split of long chapter texts into parts that fit them.
#include <mutex>

#include "core/unicode.h"
#include "extract/extract.h"

namespace tamsel::extract {
namespace {

std::mutex& memory_mutex() {
  static std::mutex m;
  return m;
}
std::function<uint64_t()>& memory_source() {
  static std::function<uint64_t()> source;
  return source;
}

// Characters of UTF-8 text: the bytes that are not continuation bytes.
std::size_t chars(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

bool starts_sentence(char32_t cp) {
  return unicode::is_uppercase(cp) || cp == U'"' || cp == U'\'' || cp == U'-' || cp == 0x2014 ||
         cp == 0x2018 || cp == 0x201C;
}

// Cuts an over-long paragraph into pieces of at most `budget` characters.
void split_paragraph(std::string_view para, std::size_t budget, std::vector<std::string>& out) {
  std::vector<unicode::CodePoint> cps;
  for (auto c : unicode::code_points(para)) cps.push_back(c);
  auto slice = [&](std::size_t from, std::size_t to) {  // characters [from, to)
    std::size_t b = from < cps.size() ? cps[from].offset : para.size();
    std::size_t e = to < cps.size() ? cps[to].offset : para.size();
    return para.substr(b, e - b);
  };

  // Sentences as character ranges.
  std::vector<std::pair<std::size_t, std::size_t>> sentences;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < cps.size()) {
    char32_t c = cps[i].cp;
    bool end = (c == U'.' || c == U'!' || c == U'?') && i + 1 < cps.size() &&
               (cps[i + 1].cp == U' ' || cps[i + 1].cp == U'\n') &&
               (i + 2 >= cps.size() || starts_sentence(cps[i + 2].cp));
    if (end) {
      sentences.emplace_back(start, i + 1);
      start = i + 2;
      i += 2;
    } else {
      ++i;
    }
  }
  if (start < cps.size()) sentences.emplace_back(start, cps.size());

  std::string piece;
  std::size_t piece_chars = 0;
  auto close = [&] {
    if (!piece.empty()) out.push_back(std::move(piece));
    piece.clear();
    piece_chars = 0;
  };
  for (auto [b, e] : sentences) {
    std::size_t n = e - b;
    if (n > budget) {
      close();
      for (std::size_t at = b; at < e; at += budget) out.emplace_back(slice(at, std::min(e, at + budget)));
      continue;
    }
    if (!piece.empty() && piece_chars + 1 + n > budget) close();
    if (!piece.empty()) {
      piece += ' ';
      ++piece_chars;
    }
    piece += slice(b, e);
    piece_chars += n;
  }
  close();
}

}  // namespace

void set_total_memory_source(std::function<uint64_t()> source) {
  std::lock_guard lock(memory_mutex());
  memory_source() = std::move(source);
}

uint64_t total_memory_bytes() {
  static std::once_flag once;
  static uint64_t value = 0;
  std::call_once(once, [] {
    std::function<uint64_t()> source;
    {
      std::lock_guard lock(memory_mutex());
      source = memory_source();
    }
    value = source ? source() : 0;
  });
  return value;
}

std::size_t prompt_budget(std::string_view provider_id) {
  if (provider_id == "gemma_local" && total_memory_bytes() < kSixteenGiB) return kSmallLocalBudget;
  return kFullBudget;
}

std::size_t part_text_limit(std::size_t budget, std::size_t overhead) {
  std::size_t left = overhead > budget ? 0 : budget - overhead;
  return left < kPartMargin ? 0 : left - kPartMargin;
}

std::vector<std::string> split_by_budget(std::string_view text, std::size_t budget) {
  if (budget == 0 || chars(text) <= budget) return {std::string(text)};
  std::vector<std::string> out;
  std::string part;
  std::size_t part_chars = 0;
  auto close = [&] {
    if (!part.empty()) out.push_back(std::move(part));
    part.clear();
    part_chars = 0;
  };
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t next = text.find("\n\n", pos);
    std::string_view para = text.substr(pos, next == std::string_view::npos ? std::string_view::npos : next - pos);
    pos = next == std::string_view::npos ? text.size() + 1 : next + 2;
    if (para.empty()) continue;
    std::size_t n = chars(para);
    if (n > budget) {
      close();
      split_paragraph(para, budget, out);
      continue;
    }
    if (!part.empty() && part_chars + 2 + n > budget) close();
    if (!part.empty()) {
      part += "\n\n";
      part_chars += 2;
    }
    part += para;
    part_chars += n;
  }
  close();
  if (out.empty()) out.emplace_back(text);
  return out;
}

}  // namespace tamsel::extract
