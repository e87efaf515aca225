// The export file against interruptions and other writers: a kill at the first write, a
// full disk, a hard link at the output name and two running copies exporting the same book
// leave the previous export whole, or one complete new one; a FIFO named as a chapter is
// refused at once; long titles still make a file name.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

#include "export/export.h"
#include "export/helpers.h"
#include "support/fifo_rescue.h"
#include "support/file_size_limit.h"

namespace tamsel::exporter {
namespace {

namespace stdfs = std::filesystem;
using testing::chapter;
using testing::put;
using testing::quote;
using testing::run;
using testing::slurp;
using testing::TempDir;

// A book of two chapters; text() sets the length of the first.
struct Book {
  TempDir root;
  stdfs::path dir = root.path() / "book";
  explicit Book(std::string title = "Durable Book") {
    project::Project p;
    p.title = std::move(title);
    p.author = "Ann";
    p.created = "2024-05-01";
    p.structure = {chapter("One", "chapters/001-one.md"), chapter("Two", "chapters/002-two.md")};
    stdfs::create_directories(dir);
    EXPECT_TRUE(project::write_project(dir, p));
    text(400);
    put(dir / "chapters/002-two.md", "The second chapter.\n");
  }
  void text(int words) {
    std::string t;
    for (int i = 0; i < words; ++i) t += (i % 12 == 11) ? "word.\n\n" : "word ";
    put(dir / "chapters/001-one.md", t);
  }
  std::string path() const { return dir.string(); }
  stdfs::path exports() const { return dir / ".tamsel" / "exports"; }
  stdfs::path out(std::string_view format) const {
    return exports() / ("Durable-Book." + std::string(format));
  }
  // Names in the exports folder other than the export files themselves.
  std::vector<std::string> temporaries() const {
    std::vector<std::string> out;
    for (const auto& e : stdfs::directory_iterator(exports()))
      if (e.path().extension() == ".tmp") out.push_back(e.path().filename().string());
    return out;
  }
};

// Runs `body` in a child process (a second running copy of the program as far as the
// files are concerned); its wait status.
int in_child(const std::function<int()>& body) {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

int export_in_child(const Book& b, std::string_view format) {
  auto r = testing::export_at(b.path(), std::string(format), std::nullopt);
  return r ? 0 : 3;
}

const char* const kFormats[] = {"md", "txt", "epub", "docx", "pdf"};

class OutputFile : public ::testing::Test {
 protected:
  void TearDown() override { ::unsetenv("TAMSEL_TEST_EXPORT_FIRST_WRITE"); }
};

TEST_F(OutputFile, KillAtTheFirstWriteLeavesThePreviousExport) {
  Book b;
  for (const char* f : kFormats) {
    ASSERT_TRUE(testing::export_at(b.path(), f, std::nullopt)) << f;
    const std::string before = slurp(b.out(f));
    ASSERT_FALSE(before.empty()) << f;
    b.text(900);
    int status = in_child([&] {
      ::setenv("TAMSEL_TEST_EXPORT_FIRST_WRITE", "kill", 1);
      return export_in_child(b, f);
    });
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << f << " status " << status;
    EXPECT_EQ(slurp(b.out(f)), before) << f;
    // The killed copy leaves its temporary file; the next export removes it.
    EXPECT_EQ(b.temporaries().size(), 1u) << f;
    b.text(400);
  }
  ASSERT_TRUE(testing::export_at(b.path(), "md", std::nullopt));
  EXPECT_TRUE(b.temporaries().empty());
}

TEST_F(OutputFile, FullDiskLeavesThePreviousExportAndNoTemporaryFile) {
  Book b;
  for (const char* f : kFormats) {
    ASSERT_TRUE(testing::export_at(b.path(), f, std::nullopt)) << f;
    const std::string before = slurp(b.out(f));
    b.text(4000);
    {
      // No file may grow past 1 KiB: every write past it fails as on a full disk.
      testing::FileSizeLimit full(1024);
      auto r = testing::export_at(b.path(), f, std::nullopt);
      ASSERT_FALSE(r) << f;
      EXPECT_EQ(r.error().display(), "io: File too large (os error 27)") << f;
    }
    EXPECT_EQ(slurp(b.out(f)), before) << f;
    EXPECT_TRUE(b.temporaries().empty()) << f;
    b.text(400);
  }
}

TEST_F(OutputFile, HardLinkAtTheOutputNameKeepsTheFileItLinks) {
  Book b;
  for (const char* f : kFormats) {
    ASSERT_TRUE(testing::export_at(b.path(), f, std::nullopt)) << f;
    const std::string before = slurp(b.out(f));
    const stdfs::path other = b.root.path() / (std::string("elsewhere.") + f);
    stdfs::create_hard_link(b.out(f), other);
    b.text(900);
    ASSERT_TRUE(testing::export_at(b.path(), f, std::nullopt)) << f;
    EXPECT_EQ(slurp(other), before) << f;
    EXPECT_NE(slurp(b.out(f)), before) << f;
    EXPECT_EQ(stdfs::hard_link_count(b.out(f)), 1u) << f;
    b.text(400);
  }
}

TEST_F(OutputFile, TwoCopiesExportingAtOnceLeaveOneCompleteBook) {
  Book b;
  // A longer earlier export than the one the first copy is about to write.
  b.text(6000);
  ASSERT_TRUE(testing::export_at(b.path(), "epub", std::nullopt));
  b.text(400);
  const stdfs::path go = b.root.path() / "go";
  // The first copy builds its book and stops where its first byte would go.
  pid_t first = ::fork();
  if (first == 0) {
    ::setenv("TAMSEL_TEST_EXPORT_FIRST_WRITE", ("wait:" + go.string()).c_str(), 1);
    ::_exit(export_in_child(b, "epub"));
  }
  stdfs::path ready = go;
  ready += ".ready";
  for (int i = 0; i < 60000 && !stdfs::exists(ready); ++i) ::usleep(1000);
  ASSERT_TRUE(stdfs::exists(ready));
  // Meanwhile the book grows and a second copy exports it from start to end.
  b.text(6000);
  int second = in_child([&] { return export_in_child(b, "epub"); });
  put(go, "");
  int status = 0;
  ::waitpid(first, &status, 0);
  ASSERT_TRUE(WIFEXITED(second) && WEXITSTATUS(second) == 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(b.temporaries().empty());
  int rc = -1;
  std::string out = run("java -XX:TieredStopAtLevel=1 -jar /usr/share/java/epubcheck.jar " +
                            quote(b.out("epub")) + " 2>&1",
                        &rc);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_EQ(out.find("FATAL"), std::string::npos) << out;
  EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
}

TEST_F(OutputFile, FifoNamedAsAChapterIsRefusedAtOnce) {
  Book b;
  stdfs::remove(b.dir / "chapters/002-two.md");
  ASSERT_EQ(::mkfifo((b.dir / "chapters/002-two.md").c_str(), 0644), 0);
  const std::string refused = "io: not a regular file: " + (b.dir / "chapters/002-two.md").string();
  std::vector<std::string> errors;
  EXPECT_TRUE(testing::returns_without_a_writer(b.dir / "chapters/002-two.md", [&] {
    for (const char* f : kFormats) {
      auto r = testing::export_at(b.path(), f, std::nullopt);
      errors.push_back(r ? "(success)" : r.error().display());
      auto c = testing::compile_at(b.path(), f, std::nullopt, std::nullopt);
      errors.push_back(c ? "(success)" : c.error().display());
    }
  }));
  for (const auto& e : errors) EXPECT_EQ(e, refused);
}

TEST(ExportNames, LongTitlesAreCutToTwoHundredBytes) {
  const std::string title(300, 'a');
  EXPECT_EQ(export_slug(title), std::string(200, 'a'));
  EXPECT_EQ(export_slug(std::string(199, 'b') + " c"), std::string(199, 'b') + "-");
  Book b(title);
  auto r = testing::export_at(b.path(), "md", std::nullopt);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(stdfs::path(r->path).filename(), std::string(200, 'a') + ".md");
  // A compiled manuscript of a long-named collection still fits its name.
  auto p = project::read_project(b.dir);
  p->collections = {{"c", std::string(250, 'z'), {"chapters/001-one.md"}}};
  ASSERT_TRUE(project::write_project(b.dir, *p));
  CompileOptions o;
  o.collection_id = "c";
  auto m = testing::compile_at(b.path(), "epub", o, std::nullopt);
  ASSERT_TRUE(m) << m.error().display();
  EXPECT_EQ(stdfs::path(m->path).filename(), std::string(200, 'a') + "-manuscript.epub");
}

}  // namespace
}  // namespace tamsel::exporter
