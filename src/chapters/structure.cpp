// The walks over the structure tree, the numbering and naming of new chapter files.
#include <cstdio>

#include "chapters/chapters.h"
#include "project/structure_walk.h"

namespace tamsel::chapters {

namespace {

bool is_chapter_with(const StructureNode& n, std::string_view file) {
  // The kind is tested first, so chapter() is asked for only on a chapter node.
  return n.is_chapter() && n.chapter().file == file;
}

// Level order: the list's own chapters, then each part in turn.
struct Slot {
  // A null list means not found. Erasing and inserting need the owning list and an index, which a
  // pointer to the chapter could not give.
  NodeList* list = nullptr;
  std::size_t index = 0;
};

// The list's own chapters are all tried before any part is entered. With a part holding "x.md"
// followed by a chapter "x.md", the result is the outer one at index 1. The first part's whole
// subtree is then searched before the second part.
Slot find_level_order(NodeList& list, std::string_view file) {
  for (std::size_t i = 0; i < list.size(); ++i)
    if (is_chapter_with(list[i], file)) return {&list, i};
  for (auto& n : list) {
    if (!n.is_part()) continue;
    if (auto s = find_level_order(n.part().children, file); s.list) return s;
  }
  return {};
}

// The number a chapter's file name begins with, if it has one.
std::optional<uint32_t> leading_number(std::string_view file) {
  auto slash = file.find_last_of("/\\");
  std::string_view name = slash == std::string_view::npos ? file : file.substr(slash + 1);
  // Without a hyphen the whole name is the head, so "12.md" has no number because of its dot.
  // "chapters/012-intro.md" gives 12, and one leading plus is accepted.
  std::string_view head = name.substr(0, name.find('-'));
  if (!head.empty() && head.front() == '+') head.remove_prefix(1);
  if (head.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : head) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    // Checking after each digit keeps value within 32 bits before the next multiplication, so the
    // 64-bit sum cannot overflow however many digits follow.
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

void max_number_into(const NodeList& list, uint32_t& best) {
  project::for_each_chapter(list, [&](const ChapterNode& c) {
    if (auto v = leading_number(c.file); v && *v > best) best = *v;
  });
}

}  // namespace

ChapterNode* find_chapter_depth_first(NodeList& list, std::string_view file) { return project::find_chapter(list, file); }

bool rename_chapter_node(NodeList& list, std::string_view file, std::string_view new_title) {
  auto* c = find_chapter_depth_first(list, file);
  if (!c) return false;
  // Only the title changes; the file name keeps the slug it was created with.
  c->title = std::string(new_title);
  return true;
}

bool set_chapter_node_status(NodeList& list, std::string_view file, ChapterStatus status) {
  auto* c = find_chapter_depth_first(list, file);
  if (!c) return false;
  c->status = status;
  return true;
}

bool remove_chapter_node(NodeList& list, std::string_view file) {
  auto s = find_level_order(list, file);
  if (!s.list) return false;
  // Takes the node out of the tree only; nothing here touches the chapter's file.
  s.list->erase(s.list->begin() + static_cast<std::ptrdiff_t>(s.index));
  return true;
}

// The node lands in the same list as the chapter found, so it stays inside that chapter's part.
// After the last chapter, index + 1 is the end position, which insert accepts. When no chapter
// matches, the node passed in is discarded.
bool insert_node_after(NodeList& list, StructureNode node, std::string_view file) {
  auto s = find_level_order(list, file);
  if (!s.list) return false;
  s.list->insert(s.list->begin() + static_cast<std::ptrdiff_t>(s.index + 1), std::move(node));
  return true;
}

StructureNode clone_structure_node(const StructureNode& node) { return node; }

uint32_t max_chapter_number(const NodeList& list) {
  uint32_t best = 0;
  max_number_into(list, best);
  return best;
}

json::Result<NodeList> parse_structure(const json::Value& value) {
  return json::from_value<NodeList>(value);
}

std::string chapter_slug(std::string_view title) {
  std::string out;
  bool last_sep = false;
  // Bytes are walked instead of characters: every byte of a non-ASCII character is a
  // separator, and a run of separators gives one "-" either way.
  for (char ch : title) {
    auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out += static_cast<char>(c);
      last_sep = false;
    } else if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c - 'A' + 'a');
      last_sep = false;
    } else if (!last_sep && !out.empty()) {
      // Written only after some output, so a slug never starts with "-". "Où est-il? Part 2"
      // becomes "o-est-il-part-2".
      out += '-';
      last_sep = true;
    }
  }
  // The output is pure ASCII, so a cut by bytes cannot split a character. The cut comes before the
  // trailing hyphens are removed because it may itself end on one.
  if (out.size() > project::kMaxSlugBytes) out.resize(project::kMaxSlugBytes);
  while (!out.empty() && out.back() == '-') out.pop_back();
  if (out.empty()) out = "chapter";
  return out;
}

std::string new_chapter_file(const NodeList& structure, std::string_view title) {
  // Counts on from the highest number and does not fill gaps: after 001, 002 and 007 the title
  // "Dawn" gives "chapters/008-dawn.md". The padding is a minimum width, so 1000 is written in
  // full.
  uint32_t number = max_chapter_number(structure) + 1u;  // wraps after 4294967295
  char digits[16];
  std::snprintf(digits, sizeof digits, "%03u", static_cast<unsigned>(number));
  return "chapters/" + std::string(digits) + "-" + chapter_slug(title) + ".md";
}

}  // namespace tamsel::chapters
