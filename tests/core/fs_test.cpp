/*
 * Runs the path-based file functions against real temporary directories: atomic and direct writes,
 * reads, removal, stale-file clean-up, path checks and folder locking. Most cases turn a result
 * into text with error_of and then look at the disk separately, because a returned error alone
 * does not show whether the target, a link's destination or a temporary file was touched. Some
 * tests change state wider than their own directory, such as the process umask, or fork a child,
 * so the order of set-up, action and restoring matters.
 */
#include "core/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/ordinary_user.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include "support/temp_dir.h"
#include "support/fifo_rescue.h"

namespace tamsel::fs {
namespace {

using tamsel::testing::TempDir;
namespace fsys = std::filesystem;

// Success becomes "<ok>", so one string comparison covers both outcomes and a failure prints the
// error text. The string overload drops the content it read, which is why contents are compared
// separately through value().
std::string error_of(const AppResult<void>& r) { return r ? "<ok>" : r.error().display(); }
std::string error_of(const AppResult<std::string>& r) {
  return r ? "<ok>" : r.error().display();
}

// The mask drops the file type bits, so 0100600 comes back as 0600, while setuid, setgid and
// sticky bits are kept. stat follows links, so a link reports the mode of its target.
mode_t mode_of(const fsys::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Plants bytes without using the functions under test. The unnamed stream closes at the end of the
// statement, so the content is in the file when this returns.
void put(const fsys::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

// Sets the umask for the scope of a test.
struct Umask {
  // The umask belongs to the whole process and umask() returns the previous one. Keeping that in
  // old lets the destructor restore it even when an ASSERT leaves the test early.
  explicit Umask(mode_t m) : old(::umask(m)) {}
  ~Umask() { ::umask(old); }
  mode_t old;
};

// In each expected name .tmp is added after the full file name, so the old extension stays:
// archive.tar.gz gives archive.tar.gz.tmp.
TEST(TempSibling, ReplacesTheExtension) {
  EXPECT_EQ(temp_sibling("/p/project.json"), "/p/project.json.tmp");
  EXPECT_EQ(temp_sibling("chapters/001-a.md"), "chapters/001-a.md.tmp");
  EXPECT_EQ(temp_sibling("/p/x"), "/p/x.tmp");
  EXPECT_EQ(temp_sibling("/p/archive.tar.gz"), "/p/archive.tar.gz.tmp");
  EXPECT_EQ(temp_sibling("/p/.hidden"), "/p/.hidden.tmp");
}

TEST(WriteAtomic, RoundTripAndOverwrite) {
  TempDir tmp;
  const fsys::path p = tmp.path() / "nested" / "deeper" / "project.json";
  const std::string text = "{\"title\": \"déjà\"}\n";
  ASSERT_EQ(error_of(write_atomic(p, text)), "<ok>");
  EXPECT_EQ(read_text(p).value(), text);
  ASSERT_EQ(error_of(write_atomic(p, "second")), "<ok>");
  EXPECT_EQ(read_text(p).value(), "second");
  ASSERT_EQ(error_of(write_atomic(p, "")), "<ok>");
  EXPECT_EQ(read_file(p).value(), "");
  EXPECT_FALSE(fsys::exists(temp_sibling(p)));
  // Binary data goes through unchanged, NULs included.
  const std::string binary("a\0b\xFF", 4);
  // The explicit length of 4 keeps the embedded NUL; without it the string would end after "a".
  // The byte 0xFF cannot occur in UTF-8, so the content is read back with read_file, not
  // read_text.
  ASSERT_EQ(error_of(write_atomic(p, binary)), "<ok>");
  EXPECT_EQ(read_file(p).value(), binary);
}

TEST(WriteAtomic, ModeBits) {
  TempDir tmp;
  // Fixing the umask makes the default mode predictable: 0666 without the bits of 022 is 0644, the
  // value expected for plain.md below.
  Umask umask(022);
  const fsys::path secret = tmp.path() / "settings.json";
  ASSERT_EQ(error_of(write_atomic(secret, "k", {.mode = 0600})), "<ok>");
  EXPECT_EQ(mode_of(secret), 0600u);
  // A stale temporary file with wider permissions does not widen the result.
  put(temp_sibling(secret), "stale");
  ::chmod(temp_sibling(secret).c_str(), 0666);
  ASSERT_EQ(error_of(write_atomic(secret, "k2", {.mode = 0600})), "<ok>");
  EXPECT_EQ(mode_of(secret), 0600u);
  EXPECT_EQ(read_text(secret).value(), "k2");
  // Without a mode: the process default.
  const fsys::path plain = tmp.path() / "plain.md";
  ASSERT_EQ(error_of(write_atomic(plain, "x")), "<ok>");
  EXPECT_EQ(mode_of(plain), 0644u);
}

TEST(WriteAtomic, MissingParentFailsWithoutCreateParents) {
  TempDir tmp;
  const fsys::path p = tmp.path() / "missing" / "project.json";
  EXPECT_EQ(error_of(write_atomic(p, "x", {.create_parents = false})),
            "io: No such file or directory (os error 2)");
  EXPECT_FALSE(fsys::exists(tmp.path() / "missing"));
}

TEST(WriteAtomic, FailedRenameLeavesTargetAndNoTemporaryFile) {
  TempDir tmp;
  // The target is a folder that is not empty: the rename cannot replace it.
  const fsys::path target = tmp.path() / "chapter.md";
  fsys::create_directory(target);
  put(target / "inside.txt", "keep");
  auto r = write_atomic(target, "new text");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), AppError::Kind::Io);
  // Linux refuses to rename a regular file over a directory with EISDIR, number 21. The error
  // therefore comes from the last step of the write, after the new text has gone to the temporary
  // file.
  EXPECT_EQ(r.error().text(), "Is a directory (os error 21)");
  EXPECT_TRUE(fsys::is_directory(target));
  EXPECT_EQ(read_text(target / "inside.txt").value(), "keep");
  // The temporary file the write made is gone with the failed rename.
  std::vector<fsys::path> others;
  for (const auto& e : fsys::directory_iterator(tmp.path()))
    if (e.path() != target) others.push_back(e.path());
  // The streamed front() is evaluated only when the expectation fails, that is when others has an
  // element; on an empty vector it would be undefined.
  EXPECT_TRUE(others.empty()) << others.front();
}

// Run as an ordinary user (under root, on a thread with nobody's credentials).
TEST(WriteAtomic, UnwritableFolderLeavesTargetUntouched) {
  TempDir tmp;
  ::chmod(tmp.path().c_str(), 0755);
  const fsys::path dir = tmp.path() / "ro";
  fsys::create_directory(dir);
  const fsys::path target = dir / "a.md";
  put(target, "old");
  ::chmod(target.c_str(), 0644);
  ::chmod(dir.c_str(), 0555);
  std::string got;
  // Mode 0555 on the folder forbids creating entries in it, so the write fails with EACCES before
  // the target is involved. Root would pass this permission check, hence the change of
  // credentials. The error text is carried out in got and compared afterwards.
  ASSERT_TRUE(tamsel::testing::as_ordinary_user([&] {
    got = error_of(write_atomic(target, "new"));
    return true;
  }));
  EXPECT_EQ(got, "io: Permission denied (os error 13)");
  ::chmod(dir.c_str(), 0755);
  EXPECT_EQ(read_text(target).value(), "old");
}

TEST(WriteDirect, CreatesAndTruncates) {
  TempDir tmp;
  const fsys::path p = tmp.path() / "log.txt";
  ASSERT_EQ(error_of(write_direct(p, "long first text")), "<ok>");
  // The second text is shorter on purpose. Without truncation the file would hold "shortfirst
  // text", the tail of the first write showing through.
  ASSERT_EQ(error_of(write_direct(p, "short")), "<ok>");
  EXPECT_EQ(read_text(p).value(), "short");
  EXPECT_FALSE(fsys::exists(temp_sibling(p)));
  EXPECT_EQ(error_of(write_direct(tmp.path() / "no" / "x", "a")),
            "io: No such file or directory (os error 2)");
}

TEST(ReadText, ErrorsAreIoTexts) {
  TempDir tmp;
  EXPECT_EQ(error_of(read_text(tmp.path() / "absent.md")),
            "io: No such file or directory (os error 2)");
  EXPECT_EQ(error_of(read_file(tmp.path())), "io: Is a directory (os error 21)");
  const fsys::path bad = tmp.path() / "latin1.md";
  // In UTF-8 the byte E9 opens a three-byte character, but a newline follows instead of a
  // continuation byte. read_text must reject this while read_file hands the same bytes back.
  put(bad, "caf\xE9\n");
  EXPECT_EQ(error_of(read_text(bad)), "io: stream did not contain valid UTF-8");
  EXPECT_EQ(read_file(bad).value(), "caf\xE9\n");
  // A character cut at the end of the file is invalid too.
  put(bad, "ok \xE2\x82");
  EXPECT_EQ(error_of(read_text(bad)), "io: stream did not contain valid UTF-8");
  // Larger than one read buffer.
  const fsys::path big = tmp.path() / "big.md";
  // Each line adds 2 + 3 + 4 + 6 = 15 bytes with characters of different widths, so a buffer
  // boundary can fall inside one. With 4096-byte buffers, for example, the first boundary is at
  // 273 × 15 + 1, in the middle of é, and checking each buffer alone would wrongly reject the
  // text.
  std::string text;
  while (text.size() < 300'000) text += "é日😀 line\n";
  put(big, text);
  EXPECT_EQ(read_text(big).value(), text);
}

TEST(PathText, InvalidBytesBecomeReplacementCharacters) {
  EXPECT_EQ(path_text("/home/é/book"), "/home/é/book");
  // A lone E9 becomes one U+FFFD (EF BF BD). The cut sequence E2 82 also becomes a single one, not
  // one per byte.
  EXPECT_EQ(path_text(fsys::path("/x/caf\xE9/\xE2\x82")),
            "/x/caf\xEF\xBF\xBD/\xEF\xBF\xBD");
}

}  // namespace
}  // namespace tamsel::fs

namespace tamsel::fs {
namespace {

// lstat looks at the entry itself where stat would report the target. A missing entry or a failed
// call counts as no link.
bool is_link(const fsys::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

TEST(UniqueTempName, KeepsTheFormWithAUniquePartBeforeTheExtension) {
  struct Case {
    const char* form;
    const char* before;  // the name up to the unique part
    const char* after;   // the name from the end of the unique part
  };
  // The unique part goes before the last extension that precedes .tmp, so my.story.md.tmp splits
  // after "my.story.". The leading dot of .hidden does not start an extension, and a form without
  // .tmp gets the unique part at its end.
  for (const Case& c : {Case{"/p/project.json.tmp", "project.", ".json.tmp"},
                        Case{"/p/chapters/001-one.md.tmp", "001-one.", ".md.tmp"},
                        Case{"/p/x.tmp", "x.", ".tmp"},
                        Case{"/p/.hidden.tmp", ".hidden.", ".tmp"},
                        Case{"/p/my.story.md.tmp", "my.story.", ".md.tmp"},
                        Case{"/p/plain", "plain.", ""}}) {
    const fsys::path a = unique_temp_name(c.form);
    const fsys::path b = unique_temp_name(c.form);
    EXPECT_NE(a, b) << c.form;
    EXPECT_EQ(a.parent_path(), fsys::path(c.form).parent_path());
    const std::string name = a.filename().string();
    EXPECT_TRUE(name.starts_with(c.before) && name.ends_with(c.after)) << c.form << " -> " << name;
    // What remains after taking off both known ends is the unique part. For x.tmp that is the
    // name's length less 2 for "x." and 4 for ".tmp".
    const std::size_t unique = name.size() - std::string_view(c.before).size() - std::string_view(c.after).size();
    EXPECT_GE(unique, 8u) << name;
  }
}

TEST(WriteAtomic, NothingAtTheOldTemporaryNameIsOpenedOrFollowed) {
  TempDir tmp;
  const fsys::path outside = tmp.path() / "outside.txt";
  put(outside, "outside");
  const fsys::path dir = tmp.path() / "book";
  fsys::create_directory(dir);
  // These links sit at the names temp_sibling would give. A write that opened them would follow
  // them and overwrite outside.txt, so that file's content is the evidence checked below.
  fsys::create_symlink(outside, dir / "project.json.tmp");
  fsys::create_symlink(outside, dir / "settings.json.tmp");
  ASSERT_TRUE(write_atomic(dir / "project.json", "{}"));
  ASSERT_TRUE(write_atomic(dir / "settings.json", "{}", {.create_parents = false, .mode = 0600}));
  auto f = AtomicFile::open(dir / "notes.md");
  ASSERT_TRUE(f);
  ASSERT_TRUE(f->append("streamed"));
  ASSERT_TRUE(f->commit());
  EXPECT_EQ(read_text(outside).value(), "outside");
  EXPECT_EQ(read_text(dir / "project.json").value(), "{}");
  EXPECT_FALSE(is_link(dir / "project.json"));
  EXPECT_EQ(mode_of(dir / "settings.json"), 0600u);
  EXPECT_EQ(read_text(dir / "notes.md").value(), "streamed");
  // Only the two planted links are left besides the three files.
  std::size_t entries = 0;
  for (const auto& e : fsys::directory_iterator(dir)) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 5u);
}

TEST(WriteAtomic, DroppedWithoutCommitLeavesNothing) {
  TempDir tmp;
  {
    // f goes out of scope at the end of the inner block with no commit, and its destructor has to
    // remove the temporary file. The empty directory shows that the target was not created either.
    auto f = AtomicFile::open(tmp.path() / "a.json");
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->append("half"));
  }
  EXPECT_TRUE(fsys::is_empty(tmp.path()));
}

TEST(DirectWrites, LinksAtTheNameAreNotFollowed) {
  TempDir tmp;
  const fsys::path outside = tmp.path() / "outside.txt";
  put(outside, "outside");
  fsys::create_symlink(outside, tmp.path() / "link.md");
  // Error 40 is ELOOP, which Linux gives when an open that refuses links meets one as the last
  // part of the path.
  EXPECT_EQ(error_of(write_direct(tmp.path() / "link.md", "x")),
            "io: Too many levels of symbolic links (os error 40)");
  // write_new treats a taken name as an ordinary outcome: the result is a success holding false,
  // not an error. A link takes the name whether or not its target exists.
  auto n = write_new(tmp.path() / "link.md", "x");
  ASSERT_TRUE(n);
  EXPECT_FALSE(*n);
  // A create that followed this link would make missing.txt, so the absence of that file is
  // checked as well as the returned false.
  fsys::create_symlink(tmp.path() / "missing.txt", tmp.path() / "dangling.md");
  auto d = write_new(tmp.path() / "dangling.md", "x");
  ASSERT_TRUE(d);
  EXPECT_FALSE(*d);
  EXPECT_FALSE(fsys::exists(tmp.path() / "missing.txt"));
  EXPECT_EQ(error_of(read_text(tmp.path() / "link.md", Links::Refuse)),
            "io: Too many levels of symbolic links (os error 40)");
  EXPECT_EQ(read_text(tmp.path() / "link.md").value(), "outside");
  EXPECT_EQ(read_text(outside).value(), "outside");
}

TEST(ReadFile, OnlyRegularFilesAreOpenedAndNothingWaits) {
  TempDir tmp;
  const fsys::path fifo = tmp.path() / "waiting.md";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  put(tmp.path() / "plain.md", "text");
  fsys::create_symlink(tmp.path() / "plain.md", tmp.path() / "link.md");
  fsys::create_symlink(fifo, tmp.path() / "fifo-link.md");
  struct Case {
    fsys::path path;
    Links links;
    std::string expected;
  } cases[] = {
      {tmp.path() / "plain.md", Links::Follow, "<ok>"},
      {tmp.path() / "link.md", Links::Follow, "<ok>"},
      {tmp.path() / "link.md", Links::Refuse, "io: Too many levels of symbolic links (os error 40)"},
      {fifo, Links::Follow, "io: not a regular file: " + fifo.string()},
      {tmp.path() / "fifo-link.md", Links::Follow, "io: not a regular file: " + (tmp.path() / "fifo-link.md").string()},
      {"/dev/null", Links::Follow, "io: not a regular file: /dev/null"},
      {tmp.path(), Links::Follow, "io: Is a directory (os error 21)"},
  };
  std::vector<std::string> got;
  // A plain open of a FIFO for reading blocks until a writer appears, so the reads run under a
  // helper that is given the FIFO. The lambda only collects texts in the order of cases; they are
  // compared by index afterwards.
  EXPECT_TRUE(tamsel::testing::returns_without_a_writer(fifo, [&] {
    for (const auto& c : cases) got.push_back(error_of(read_file(c.path, c.links)));
  }));
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(got[i], cases[i].expected) << cases[i].path;
  // The descriptor of a regular file reads as an ordinary blocking one.
  auto fd = open_regular_file(tmp.path() / "plain.md");
  ASSERT_TRUE(fd);
  // O_NONBLOCK must not be left set on the descriptor handed to the caller.
  EXPECT_EQ(::fcntl(fd->get(), F_GETFL) & O_NONBLOCK, 0);
}

TEST(RemoveRegularFile, OnlyARegularFileGoes) {
  TempDir tmp;
  put(tmp.path() / "a.json", "x");
  put(tmp.path() / "target.json", "kept");
  fsys::create_symlink(tmp.path() / "target.json", tmp.path() / "link.json");
  fsys::create_directory(tmp.path() / "dir.json");
  ASSERT_EQ(::mkfifo((tmp.path() / "fifo.json").c_str(), 0644), 0);
  struct Case {
    std::string name, expected;
    bool stays;
  } cases[] = {
      {"a.json", "removed", false},
      {"absent.json", "absent", false},
      {"link.json", "io: not a regular file: " + (tmp.path() / "link.json").string(), true},
      {"dir.json", "io: not a regular file: " + (tmp.path() / "dir.json").string(), true},
      {"fifo.json", "io: not a regular file: " + (tmp.path() / "fifo.json").string(), true},
  };
  for (const auto& c : cases) {
    auto r = remove_regular_file(tmp.path() / c.name);
    // There are three outcomes: true for a removed file, false for a name that was not there, and
    // an error for any other kind of entry.
    EXPECT_EQ(r ? (*r ? "removed" : "absent") : r.error().display(), c.expected) << c.name;
    // lstat is needed so that link.json counts as present because of the link itself, whatever its
    // target.
    struct stat st;
    EXPECT_EQ(::lstat((tmp.path() / c.name).c_str(), &st) == 0, c.stays) << c.name;
  }
  EXPECT_EQ(read_text(tmp.path() / "target.json").value(), "kept");
}

TEST(StaleTemporaryFiles, OnlyThoseOfWritersThatNoLongerRunGo) {
  TempDir tmp;
  char own[32];
  std::snprintf(own, sizeof own, "%lx", static_cast<unsigned long>(::getpid()));
  // A process that ran and ended.
  pid_t ended = ::fork();
  // The child leaves through _exit so that it runs no exit handlers and flushes no copied output
  // buffers. The waitpid that follows reaps it; until then its id would still belong to a zombie
  // process.
  if (ended == 0) ::_exit(0);
  ::waitpid(ended, nullptr, 0);
  char gone[32];
  std::snprintf(gone, sizeof gone, "%lx", static_cast<unsigned long>(ended));
  struct Case {
    std::string name;
    // Names with the ended process's id go, and so do plain ones such as chapter.md.tmp that carry
    // no id. The file with this process's id stays because its writer still runs, and notes.tmp.md
    // stays because .tmp is not its ending.
    bool stays;
  } cases[] = {
      {std::string("a.") + gone + "-0-deadbeef.md.tmp", false},
      {std::string("project.") + gone + "-1f-0badcafe.json.tmp", false},
      {std::string("x.") + gone + "-2-00000001.tmp", false},
      {"chapter.md.tmp", false},
      {"project.json.tmp", false},
      {std::string("b.") + own + "-0-deadbeef.md.tmp", true},
      {"b.md", true},
      {"notes.tmp.md", true},
  };
  for (const auto& c : cases) put(tmp.path() / c.name, "x");
  // A directory and a link get names that would mark them as stale, so only their type can save
  // them.
  fsys::create_directory(tmp.path() / (std::string("dir.") + gone + "-0-deadbeef.md.tmp"));
  put(tmp.path() / "target.txt", "kept");
  fsys::create_symlink(tmp.path() / "target.txt", tmp.path() / (std::string("l.") + gone + "-0-deadbeef.md.tmp"));
  remove_stale_temp_files(tmp.path());
  for (const auto& c : cases) EXPECT_EQ(fsys::exists(tmp.path() / c.name), c.stays) << c.name;
  EXPECT_TRUE(fsys::is_directory(tmp.path() / (std::string("dir.") + gone + "-0-deadbeef.md.tmp")));
  EXPECT_TRUE(fsys::is_symlink(tmp.path() / (std::string("l.") + gone + "-0-deadbeef.md.tmp")));
  EXPECT_EQ(fsys::file_size(tmp.path() / "target.txt"), 4u);
  // A folder that does not exist is no error.
  remove_stale_temp_files(tmp.path() / "absent");
}

TEST(CheckPathText, NulsAndLengths) {
  const std::string name255(255, 'n'), name256(256, 'n');
  // Every index divisible by 200 holds a slash, so no part is longer than 199 characters and only
  // the total length is tested. 4095 is the Linux path limit of 4096 less the closing NUL, and 255
  // is the usual limit for one name.
  std::string path4095 = "/";
  while (path4095.size() < 4095) path4095 += path4095.size() % 200 == 0 ? '/' : 'p';
  struct Case {
    std::string path;
    std::string error;
  };
  // The explicit lengths keep the NULs inside the strings: "/book/a", the NUL and "b.md" make 12
  // bytes. The 256-character name is followed by "/x", so a check of the last part alone would
  // miss it.
  for (const Case& c : std::vector<Case>{
           {"/book/chapters/001.md", "<ok>"},
           {"/book/" + name255, "<ok>"},
           {path4095, "<ok>"},
           {std::string("/book/a\0b.md", 12), "invalid argument: path contains a NUL character"},
           {std::string("\0", 1), "invalid argument: path contains a NUL character"},
           {"/book/" + name256 + "/x", "invalid argument: name too long: " + name256},
           {path4095 + "p", "invalid argument: path too long"},
       })
    EXPECT_EQ(error_of(check_path_text(c.path)), c.error) << c.path.size();
}

TEST(FolderLock, SerialisesProcessesAndThreadsAndNestsOnOneThread) {
  TempDir tmp;
  const fsys::path dir = tmp.path();
  auto held = lock_folder(dir);
  ASSERT_TRUE(held);
  // Taking it again on this thread does not wait.
  auto nested = lock_folder(dir, std::chrono::milliseconds(0));
  ASSERT_TRUE(nested);

  // Another process cannot take it while it is held.
  int pipefd[2];
  ASSERT_EQ(::pipe(pipefd), 0);
  pid_t pid = ::fork();
  ASSERT_NE(pid, -1);
  if (pid == 0) {
    // The child reports one letter through the pipe: y for a lock it got, b for the busy error, e
    // for anything else. Its 200 ms limit makes it give up while the parent still holds the lock.
    auto l = lock_folder(dir, std::chrono::milliseconds(200));
    char c = l ? 'y' : (l.error().display() == "io: project is busy in another Tamsel window" ? 'b' : 'e');
    (void)!::write(pipefd[1], &c, 1);
    ::_exit(0);
  }
  char answer = 0;
  ASSERT_EQ(::read(pipefd[0], &answer, 1), 1);
  ::waitpid(pid, nullptr, 0);
  EXPECT_EQ(answer, 'b');

  // Another thread waits until the holder lets go.
  std::atomic<bool> got{false};
  // got is atomic because this thread reads it while the other may be writing it. It is still
  // false after 100 ms if the other thread is waiting as it should.
  std::thread other([&] { got = lock_folder(dir, std::chrono::seconds(5)).has_value(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(got);
  { auto drop = std::move(*held); }
  // Moving the first guard into a short-lived variable released it. nested is still in scope, yet
  // the other thread is expected to get the lock within its five seconds.
  other.join();
  EXPECT_TRUE(got);
  ::close(pipefd[0]);
  ::close(pipefd[1]);

  // Any failure is replaced by the fixed text "missing", so this checks only that locking an
  // absent folder fails, not the wording of its error.
  EXPECT_EQ(error_of(AppResult<void>(lock_folder(tmp.path() / "missing")
                                         ? AppResult<void>()
                                         : AppResult<void>(fail(AppError::io("missing"))))),
            "io: missing");
  // Nothing was created in the folder.
  EXPECT_TRUE(fsys::is_empty(dir));
}

}  // namespace
}  // namespace tamsel::fs
