// The one walk of the structure tree (parts holding parts and chapters), which every reader
// of the tree drives: in reading order, depth first, each part before its children.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "project/project.h"

namespace tamsel::project {

namespace walk_detail {

// False when the walk is to stop.
template <class F, class... Args>
bool go_on(F& fn, Args&&... args) {
  if constexpr (std::is_same_v<std::invoke_result_t<F&, Args...>, bool>)
    return fn(std::forward<Args>(args)...);
  else
    return fn(std::forward<Args>(args)...), true;
}

template <class Nodes, class OnChapter, class OnPart>
bool walk(Nodes& nodes, unsigned depth, OnChapter& on_chapter, OnPart& on_part) {
  for (auto& node : nodes) {
    if (node.is_chapter()) {
      if (!go_on(on_chapter, node.chapter(), depth)) return false;
      continue;
    }
    bool on = true;
    const auto below = [&] {
      if (on) on = walk(node.part().children, depth + 1, on_chapter, on_part);
      return on;
    };
    on_part(node.part(), depth, below);
    if (!on) return false;
  }
  return true;
}

}  // namespace walk_detail

// Walks `nodes` (a structure, const or not) in reading order: `on_chapter(chapter, depth)`
// for each chapter, `on_part(part, depth, below)` for each part, which walks the part's
// children when it calls `below()`, so that a part's own work may stand before and after
// them (a part that does not call it is not entered). `depth` is the number of parts a node
// stands in. An `on_chapter` that returns bool stops the whole walk at false; the walk then
// answers false (and `below()` too, to the parts it stands in).
template <class Nodes, class OnChapter, class OnPart>
bool walk_structure(Nodes& nodes, OnChapter&& on_chapter, OnPart&& on_part) {
  return walk_detail::walk(nodes, 0, on_chapter, on_part);
}

// Every chapter in reading order, the parts walked in place: `fn(chapter)`; one that returns
// bool stops the walk at false, which the walk then answers.
template <class Nodes, class F>
bool for_each_chapter(Nodes& nodes, F&& fn) {
  return walk_structure(
      nodes, [&](auto& chapter, unsigned) { return walk_detail::go_on(fn, chapter); },
      [](auto&, unsigned, const auto& below) { below(); });
}

// The first chapter in reading order that `pred` holds for; null when none.
template <class Nodes, class Pred>
auto find_chapter_if(Nodes& nodes, Pred&& pred) -> decltype(&nodes.front().chapter()) {
  decltype(&nodes.front().chapter()) found = nullptr;
  for_each_chapter(nodes, [&](auto& chapter) {
    if (pred(chapter)) found = &chapter;
    return found == nullptr;
  });
  return found;
}

// The first chapter in reading order whose `file` is `file` as it stands; null when none.
template <class Nodes>
auto find_chapter(Nodes& nodes, std::string_view file) -> decltype(&nodes.front().chapter()) {
  return find_chapter_if(nodes, [&](const ChapterNode& c) { return c.file == file; });
}

// The names below the book (chapter_name) of the chapter files the structure names; a file
// that does not resolve inside the book is left out.
std::set<std::string> named_chapter_files(const fs::Folder& book, const std::vector<StructureNode>& structure);

}  // namespace tamsel::project
