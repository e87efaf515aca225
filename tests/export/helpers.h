// Small helpers of the export tests: files on disk, a project folder, external programs.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "book/book.h"
#include "export/export.h"
#include "project/project.h"
#include "support/temp_dir.h"

namespace tamsel::testing {

// A chapter of every block the writers set besides paragraphs, headings and scene breaks:
// a quotation of two paragraphs, fenced code with a blank line and leading spaces,
// indented code, a nested list, a numbered list from 3, verse with hard line breaks and a
// code span.
inline const std::string kStructureText =
    "> Dear Anna,\n>\n> I write again.\n\n"
    "```\nint main() {\n\n    return 0;\n}\n```\n\n"
    "    indented code\n\n"
    "- one\n- two\n  - two a\n\n"
    "3. three\n4. four\n\n"
    "Roses are red,  \nviolets blue,\\\nsugar is sweet `span`";

inline void put(const std::filesystem::path& p, std::string_view text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline project::StructureNode chapter(std::string title, std::string file,
                                      project::ChapterStatus status = project::ChapterStatus::Draft) {
  project::ChapterNode c;
  c.title = std::move(title);
  c.file = std::move(file);
  c.status = status;
  return c;
}

inline project::StructureNode part(std::string title, std::vector<project::StructureNode> children) {
  project::PartNode p;
  p.title = std::move(title);
  p.children = std::move(children);
  return p;
}

// Runs a shell command; its standard output, and its exit status in `status`.
inline std::string run(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int rc = ::pclose(p);
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

inline std::string quote(const std::filesystem::path& p) {
  std::string s = "'";
  for (char c : p.string()) {
    if (c == '\'') s += "'\\''";
    else s += c;
  }
  return s + "'";
}

// An export and a compile of the book at `path`, opened for the call as a command opens it
// (the opening's error when it does not open).
inline AppResult<exporter::ExportReply> export_at(const std::string& path, const std::string& format,
                                                  const std::optional<std::string>& page_size) {
  auto book = book::Book::open(path);
  if (!book) return fail(std::move(book.error()));
  return exporter::export_project(**book, format, page_size);
}
inline AppResult<exporter::ExportReply> compile_at(const std::string& path, const std::string& format,
                                                   const std::optional<exporter::CompileOptions>& options,
                                                   const std::optional<std::string>& page_size) {
  auto book = book::Book::open(path);
  if (!book) return fail(std::move(book.error()));
  return exporter::compile_manuscript(**book, format, options, page_size);
}

}  // namespace tamsel::testing
