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

// Cuts an over-long paragraph into pieces of at most `budget` characters. The scan works on
// bytes: the sentence punctuation and the space or line feed after it are ASCII, so byte
// positions i, i + 1 and i + 2 are the characters the rule speaks of, and no list of
// characters is built for a paragraph that may be megabytes long.
void split_paragraph(std::string_view para, std::size_t budget, std::vector<std::string>& out) {
  const std::size_t size = para.size();
  // Sentences as byte ranges.
  std::vector<std::pair<std::size_t, std::size_t>> sentences;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < size) {
    char c = para[i];
    bool end = (c == '.' || c == '!' || c == '?') && i + 1 < size &&
               (para[i + 1] == ' ' || para[i + 1] == '\n') &&
               (i + 2 >= size || starts_sentence(unicode::decode_at(para, i + 2).cp));
    if (end) {
      sentences.emplace_back(start, i + 1);
      start = i + 2;
      i += 2;
    } else {
      ++i;
    }
  }
  if (start < size) sentences.emplace_back(start, size);

  std::string piece;
  std::size_t piece_chars = 0;
  auto close = [&] {
    if (!piece.empty()) out.push_back(std::move(piece));
    piece.clear();
    piece_chars = 0;
  };
  for (auto [b, e] : sentences) {
    std::string_view sentence = para.substr(b, e - b);
    std::size_t n = chars(sentence);
    if (n > budget) {
      close();
      // Chunks of exactly `budget` characters, the last holding the rest.
      std::size_t from = 0, count = 0;
      for (std::size_t k = 0; k < sentence.size(); ++k) {
        if ((static_cast<unsigned char>(sentence[k]) & 0xC0) == 0x80) continue;
        if (count == budget) {
          out.emplace_back(sentence.substr(from, k - from));
          from = k;
          count = 0;
        }
        ++count;
      }
      out.emplace_back(sentence.substr(from));
      continue;
    }
    if (!piece.empty() && piece_chars + 1 + n > budget) close();
    if (!piece.empty()) {
      piece += ' ';
      ++piece_chars;
    }
    piece += sentence;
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
