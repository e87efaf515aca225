// An import killed (kill -9) at each of its changes to the disk: the book's folder is
// whole or not there at all, and the next import of the same book succeeds.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "epub_import/epub_import.h"
#include "export/export.h"
#include "support/cut_fs.h"

namespace tamsel {
namespace {

namespace fsys = std::filesystem;

fsys::path work_folder() {
  static const fsys::path dir = [] {
    char tmpl[] = "/tmp/tamsel-import-kill-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) std::abort();
    return fsys::path(tmpl);
  }();
  return dir;
}

// The files of a book folder below `root` whose names end in ".tamsel", by folder.
std::map<std::string, std::map<std::string, std::string>> books_in(const fsys::path& root) {
  std::map<std::string, std::map<std::string, std::string>> out;
  for (const auto& e : fsys::directory_iterator(root))
    if (e.path().extension() == ".tamsel") out[e.path().filename().string()] = testing::files_below(e.path());
  return out;
}

TEST(ImportKilled, AtEveryChangeLeavesAWholeBookOrNoneAndTheNextImportSucceeds) {
  testing::CutFs fs(work_folder());
  if (!fs.mounted()) GTEST_SKIP() << "no FUSE here: " << fs.why_not();
  const fsys::path epub = work_folder() / "book.epub";
  std::vector<exporter::ExportChapter> chapters;
  for (const char* title : {"One", "Two", "Three"})
    chapters.push_back({title, std::string("# ") + title + "\n\nThe tide came in over the flats, and the boats lay "
                                                           "waiting on their sides for the water to lift them.\n"});
  ASSERT_TRUE(exporter::build_epub(epub, "Tide Tables", "Ann Writer", chapters, {"en", ""}));
  const fsys::path books = fs.root() / "books";
  const fsys::path config = work_folder() / "config";
  const project::ConfigDirFn config_dir = [&]() -> AppResult<fsys::path> { return config; };
  epub_import::ImportEpubArgs args{epub.string(), books.string(), {}, {}, {}};
  // Runs the import in a child process: a second copy of the program as far as the files
  // are concerned. Its wait status.
  auto import_in_child = [&] {
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(epub_import::import_epub_project(config_dir, args) ? 0 : 3);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
  };
  auto reset = [&] {
    fsys::remove_all(fs.backing() / "books");
    fsys::create_directories(fs.backing() / "books");
    fs.settle();
  };

  // The whole import first: how many changes it makes, and the book it leaves.
  reset();
  ASSERT_EQ(import_in_child(), 0);
  const std::uint64_t changes = fs.changes();
  auto whole = books_in(fs.backing() / "books");
  ASSERT_EQ(whole.size(), 1u);
  const auto [name, files] = *whole.begin();
  ASSERT_TRUE(files.contains("project.json"));
  ASSERT_GT(changes, 10u);

  for (std::uint64_t point = 1; point <= changes; ++point) {
    SCOPED_TRACE("killed at change " + std::to_string(point) + " of " + std::to_string(changes));
    reset();
    fs.kill_at(point);
    const int status = import_in_child();
    fs.kill_at(0);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
    auto left = books_in(fs.backing() / "books");
    for (const auto& [folder, got] : left) EXPECT_EQ(got, files) << folder << " is not the whole book";
    EXPECT_LE(left.size(), 1u);
    // The next import of the same book succeeds, under the book's own name when the killed
    // one placed none.
    ASSERT_EQ(import_in_child(), 0);
    auto after = books_in(fs.backing() / "books");
    EXPECT_EQ(after.size(), left.size() + 1);
    ASSERT_TRUE(after.contains(name));
    for (const auto& [folder, got] : after) EXPECT_EQ(got, files) << folder;
  }
  fsys::remove_all(config);
}

}  // namespace
}  // namespace tamsel
