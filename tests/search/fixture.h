// A project folder with chapter files for the search and replace tests.
#pragma once

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "book/book.h"
#include "core/json.h"
#include "project/project.h"
#include "search/search.h"
#include "support/temp_dir.h"

namespace tamsel::search::test {

namespace stdfs = std::filesystem;

inline void put(const stdfs::path& p, const std::string& text) {
  stdfs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}
inline std::string get(const stdfs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The book's folder at `root`, opened for one call as a command opens it.
inline fs::Folder folder_of(const stdfs::path& root) {
  auto book = project::open_book(root);
  if (!book) ADD_FAILURE() << book.error().display();
  return book ? std::move(*book) : fs::Folder();
}

// The search of the book at `root`, opened for the call (its chapter list and texts read
// afresh).
inline AppResult<std::vector<SearchHit>> search_at(const stdfs::path& root, std::string_view query,
                                                   const std::optional<SearchOptions>& options = {},
                                                   Previews previews = Previews::Line) {
  auto book = book::Book::open(root.string());
  if (!book) return fail(std::move(book.error()));
  return search_project(**book, query, options, previews);
}

class Book {
 public:
  // Chapters in structure order: (file, text). A file may be listed more than once; the
  // text of its first listing is written.
  explicit Book(std::initializer_list<std::pair<std::string, std::string>> chapters,
                bool in_parts = false) {
    json::Value structure = json::Value::array();
    for (const auto& [file, text] : chapters) {
      json::Value node = json::Value::object();
      node.add("type", "chapter");
      node.add("title", file);
      node.add("file", file);
      if (in_parts) {
        json::Value part = json::Value::object();
        part.add("type", "part");
        part.add("title", "P");
        part.add("children", json::Value(json::Value::Array{node}));
        structure.push_back(part);
      } else {
        structure.push_back(node);
      }
      if (!file.starts_with("..") && !stdfs::exists(root() / file)) put(root() / file, text);
    }
    json::Value project = json::Value::object();
    project.add("title", "Book");
    project.add("structure", structure);
    put(root() / "project.json", json::write(project));
  }
  const stdfs::path& root() const { return dir_.path(); }
  std::string text(const std::string& file) const { return get(root() / file); }

 private:
  testing::TempDir dir_;
};

}  // namespace tamsel::search::test
