// A project folder in a fresh temporary folder, with helpers to build trees and to
// compare the command replies with what is on disk.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "chapters/chapters.h"
#include "support/book_folder.h"
#include "support/temp_dir.h"

namespace tamsel::chapters::testing {

namespace fsys = std::filesystem;
using TempDir = tamsel::testing::TempDir;

inline StructureNode chapter(std::string title, std::string file) {
  ChapterNode c;
  c.title = std::move(title);
  c.file = std::move(file);
  return c;
}

inline StructureNode part(std::string title, std::vector<StructureNode> children) {
  project::PartNode p;
  p.title = std::move(title);
  p.children = std::move(children);
  return p;
}

inline void put(const fsys::path& p, std::string_view bytes) {
  fsys::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string get(const fsys::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline json::Value parse(std::string_view text) {
  auto v = json::parse(text);
  if (!v) ADD_FAILURE() << "bad test JSON: " << v.error().to_string();
  return v ? *v : json::Value();
}

// Holds the folder <tmp>/book with a project.json of the given tree.
class ProjectDir {
 public:
  explicit ProjectDir(std::vector<StructureNode> structure = {},
                      const fsys::path& base = fsys::path()) {
    if (!base.empty()) {
      std::string tmpl = (base / "tamsel-test-XXXXXX").string();
      if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
      own_base_ = tmpl;
      root_ = own_base_ / "book";
    } else {
      root_ = tmp_.path() / "book";
    }
    fsys::create_directories(root_);
    Project p;
    p.title = "Book";
    p.author = "A. Writer";
    p.created = "2024-01-01";
    p.structure = std::move(structure);
    write(p);
  }
  ~ProjectDir() {
    std::error_code ec;
    if (!own_base_.empty()) fsys::remove_all(own_base_, ec);
  }

  const fsys::path& root() const { return root_; }
  std::string path() const { return root_.string(); }
  // The book's folder, opened for each call as a command opens it.
  fs::Folder folder() const {
    auto book = project::open_book(root_);
    EXPECT_TRUE(book) << book.error().display();
    return std::move(*book);
  }
  fsys::path file(std::string_view rel) const { return root_ / fsys::path(std::string(rel)); }

  void write(Project p) {
    auto w = project::write_project(root_, p);
    ASSERT_TRUE(w) << w.error().display();
  }
  Project read() const {
    auto p = project::read_project(root_);
    EXPECT_TRUE(p) << p.error().display();
    return p ? *p : Project{};
  }
  std::string bytes() const { return get(root_ / "project.json"); }

  // A reply must be the project as stored, in its reply form with `path` last.
  void expect_reply_is_disk(const json::Value& reply) const {
    ASSERT_TRUE(reply.is_object());
    ASSERT_FALSE(reply.as_object().empty());
    EXPECT_EQ(reply.as_object().back().first, "path");
    EXPECT_EQ(json::write(reply), project::project_to_reply_json(read()));
  }

 private:
  tamsel::testing::TempDir tmp_;
  fsys::path own_base_;
  fsys::path root_;
};

// The error's display text, or a marker when the call succeeded.
template <class T>
std::string error_of(const AppResult<T>& r) {
  return r ? std::string("<ok>") : r.error().display();
}

}  // namespace tamsel::chapters::testing
