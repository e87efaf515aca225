/*
 * Runs the thread commands against a real project.json in a temporary folder and checks both the
 * reply and what was saved. A typical test stores a Project through the fixture, calls a command
 * with its argument record and a freshly opened folder, then loads the project again. Renaming,
 * merging, deleting and defining threads come first, then accepting and dismissing suggestions,
 * for one chapter or in bulk. Where it matters whether a command wrote at all, the inode of
 * project.json is compared, since a write puts a new file in its place.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "support/file_size_limit.h"
#include "support/book_folder.h"
#include "support/temp_dir.h"
#include "threads/threads.h"

namespace tamsel::threads {
namespace {

namespace stdfs = std::filesystem;
using project::ChapterNode;
using project::PartNode;
using project::Project;
using project::StructureNode;
using project::ThreadDef;
using project::ThreadSuggestion;
using tamsel::testing::TempDir;

// The parameters put description before evidence, the record the other way round. Evidence and the
// 0.5f are the same unless given, so two results compare equal when name and description match.
ThreadSuggestion sug(std::string name, std::string description = "", std::string evidence = "e") {
  return ThreadSuggestion{std::move(name), std::move(evidence), std::move(description), 0.5f};
}

ChapterNode chapter(std::string file, std::vector<std::string> threads,
                    std::vector<ThreadSuggestion> suggestions = {}) {
  ChapterNode c;
  // The title copies file before the next line moves from it; in the other order it would read a
  // moved-from string.
  c.title = file;
  c.file = std::move(file);
  c.threads = std::move(threads);
  c.thread_suggestions = std::move(suggestions);
  return c;
}

// GoogleTest builds a new fixture for each TEST_F, so no project carries over from one test to the
// next.
class Threads : public ::testing::Test {
 protected:
  // Only the folder is made here. Until a test calls store() there is no project.json, and some
  // tests rely on that.
  void SetUp() override {
    root_ = dir_.path() / "Book.tamsel";
    stdfs::create_directories(root_);
  }
  // A failed ASSERT leaves only this helper: the test is marked as failed, but its body goes on.
  void store(const Project& p) { ASSERT_TRUE(project::write_project(root_, p)); }
  // ASSERT needs a void function, so a failed read is recorded with EXPECT and an empty Project is
  // returned; later checks in the test then run on that.
  Project load() {
    auto p = project::read_project(root_);
    EXPECT_TRUE(p) << p.error().display();
    return p ? *p : Project{};
  }
  // Searches depth first through the parts and returns a reference into p, so p must outlive it
  // and its structure must not be changed meanwhile. A file that is not found aborts the whole
  // test program, as there is no chapter to refer to.
  ChapterNode& at(Project& p, const std::string& file) {
    ChapterNode* found = nullptr;
    // A std::function because the lambda calls itself by name for the children of a part.
    std::function<void(std::vector<StructureNode>&)> walk = [&](std::vector<StructureNode>& ns) {
      for (auto& n : ns) {
        if (n.is_chapter() && n.chapter().file == file && !found) found = &n.chapter();
        if (n.is_part()) walk(n.part().children);
      }
    };
    walk(p.structure);
    if (!found) std::abort();
    return *found;
  }
  // Gives 0 when project.json is missing, so take the value to compare with after store().
  ino_t inode() {
    struct stat st {};
    if (::stat((root_ / "project.json").c_str(), &st) != 0) return 0;
    return st.st_ino;
  }
  std::string path() const { return root_.string(); }
  // The book, opened for each call as its command opens it.
  fs::Folder folder() const { return tamsel::testing::book_folder(root_); }
  // Turns success and failure into one string, so a single comparison covers both; a command
  // without a result reads as "null".
  static std::string text(const AppResult<json::Value>& r) {
    return r ? json::write(*r) : "error: " + r.error().display();
  }
  TempDir dir_;
  stdfs::path root_;
};

// A book with definitions A and B and chapters spread over the top level and a part.
Project book() {
  Project p;
  p.title = "Book";
  p.threads = {ThreadDef{"A", "about A", {"c1", "c2"}}, ThreadDef{"B", "about B", {"c2", "c3"}},
               ThreadDef{"a", "lower", {}}};
  PartNode part;
  part.title = "Part";
  // A touches three chapters: both.md and twice.md carry it, only-sug.md merely has it suggested.
  // Commands on A therefore answer 3, while none.md, with "a" and " A", does not count.
  part.children = {StructureNode(chapter("both.md", {"X", "B", "A"}, {sug("A"), sug("Z")})),
                   StructureNode(chapter("twice.md", {"A", "Y", "A"}))};
  p.structure = {StructureNode(chapter("only-sug.md", {}, {sug("A", "d"), sug("a")})),
                 StructureNode(std::move(part)),
                 StructureNode(chapter("none.md", {"a", " A"}))};
  return p;
}

TEST_F(Threads, RenameOntoAnExistingDefinitionMerges) {
  store(book());
  // Names in the arguments are trimmed before they are matched, so " A\t" means A and "B " means
  // B.
  auto r = rename_thread({path(), " A\t", "B "}, folder());
  EXPECT_EQ(text(r), "{\"affected_chapters\":3}");
  auto p = load();
  ASSERT_EQ(p.threads.size(), 2u);
  // B keeps its ids c2 and c3 in order; of A's c1 and c2 only c1 is new, and it goes to the end.
  EXPECT_EQ(p.threads[0], (ThreadDef{"B", "about B", {"c2", "c3", "c1"}}));
  EXPECT_EQ(p.threads[1].name, "a");
  // B stays once, where it stood; the pending suggestion A goes.
  EXPECT_EQ(at(p, "both.md").threads, (std::vector<std::string>{"X", "B"}));
  EXPECT_EQ(at(p, "both.md").thread_suggestions, (std::vector<ThreadSuggestion>{sug("Z")}));
  // Carried twice without B: B twice, in place.
  EXPECT_EQ(at(p, "twice.md").threads, (std::vector<std::string>{"B", "Y", "B"}));
  // Neither carried: the suggestion is renamed and stays pending, other fields kept.
  EXPECT_EQ(at(p, "only-sug.md").thread_suggestions,
            (std::vector<ThreadSuggestion>{sug("B", "d"), sug("a")}));
  // Case and surrounding spaces of stored names keep them apart.
  EXPECT_EQ(at(p, "none.md").threads, (std::vector<std::string>{"a", " A"}));
}

TEST_F(Threads, RenameWithoutTargetDefinitionRenamesInPlace) {
  store(book());
  EXPECT_EQ(text(merge_threads({path(), "A", "New"}, folder())), "{\"affected_chapters\":3}");
  auto p = load();
  // With no definition of New to merge into, A's definition takes the name and keeps its place,
  // description and ids.
  EXPECT_EQ(p.threads[0], (ThreadDef{"New", "about A", {"c1", "c2"}}));
  EXPECT_EQ(at(p, "both.md").threads, (std::vector<std::string>{"X", "B", "New"}));
  // The chapter now carries New, so its pending suggestion A is settled.
  EXPECT_EQ(at(p, "both.md").thread_suggestions, (std::vector<ThreadSuggestion>{sug("Z")}));
  EXPECT_EQ(at(p, "only-sug.md").thread_suggestions,
            (std::vector<ThreadSuggestion>{sug("New", "d"), sug("a")}));
}

TEST_F(Threads, RenameWhenOnlyTheTargetIsDefined) {
  Project p = book();
  // A is carried by chapters but not defined, so only the chapters change and B's definition gains
  // nothing.
  p.threads = {ThreadDef{"B", "about B", {"c2"}}};
  store(p);
  EXPECT_EQ(text(rename_thread({path(), "A", "B"}, folder())), "{\"affected_chapters\":3}");
  auto after = load();
  EXPECT_EQ(after.threads, (std::vector<ThreadDef>{ThreadDef{"B", "about B", {"c2"}}}));
  EXPECT_EQ(at(after, "twice.md").threads, (std::vector<std::string>{"B", "Y", "B"}));
}

TEST_F(Threads, MergeKeepsTargetPlaceAndDescription) {
  Project p = book();
  // T has y and z and takes over x from S, which gives y, z, x; M shares y but is left alone. The
  // description of S is dropped even though T has none.
  p.threads = {ThreadDef{"S", "gone", {"x", "y"}}, ThreadDef{"M", "", {"y"}},
               ThreadDef{"T", "", {"y", "z"}}};
  store(p);
  // The reply counts chapters, and no chapter of book() carries or suggests S, so it is 0 although
  // the definitions were merged.
  EXPECT_EQ(text(merge_threads({path(), "S", "T"}, folder())), "{\"affected_chapters\":0}");
  EXPECT_EQ(load().threads, (std::vector<ThreadDef>{ThreadDef{"M", "", {"y"}},
                                                    ThreadDef{"T", "", {"y", "z", "x"}}}));
}

TEST_F(Threads, EqualNamesShortCutTakesNoLockAndTouchesNothing) {
  // No project.json at all: the names alone decide.
  EXPECT_EQ(text(rename_thread({path(), "Same", "  Same "}, folder())), "{\"affected_chapters\":0}");
  EXPECT_FALSE(stdfs::exists(root_ / "project.json"));
  store(book());
  const auto before = inode();
  {
    // Held by someone else: the short cut must not wait for it.
    std::lock_guard held(project::PROJECT_LOCK);
    // The call runs on a second thread because the lock is held by this one. If the command waited
    // for the lock, join() would not return: the test would hang, not fail.
    AppResult<json::Value> r = json::Value();
    std::thread t([&] { r = merge_threads({path(), "A", "A "}, folder()); });
    t.join();
    EXPECT_EQ(text(r), "{\"affected_chapters\":0}");
  }
  EXPECT_EQ(inode(), before);
  // Reading fills in path, which book() leaves unset, so the expected value needs it before the
  // two can be equal.
  EXPECT_EQ(load(), [&] {
    auto p = book();
    p.path = path();
    return p;
  }());
}

TEST_F(Threads, BlankNamesAreRefusedBeforeAnythingIsRead) {
  const std::string empty = "error: invalid argument: thread name cannot be empty";
  EXPECT_EQ(text(rename_thread({path(), " ", "B"}, folder())), empty);
  // The escaped bytes also count as blank, so trimming is not limited to ASCII spaces and tabs.
  EXPECT_EQ(text(rename_thread({path(), "A", "\xE3\x80\x80"}, folder())), empty);
  // Two empty names are equal as well, so the check for blank names must come before the short cut
  // for equal ones, which would answer 0 chapters.
  EXPECT_EQ(text(merge_threads({path(), "", ""}, folder())), empty);
  EXPECT_EQ(text(delete_thread({path(), "\t"}, folder())), empty);
  EXPECT_EQ(text(upsert_thread_def({path(), ThreadDef{"  ", "d", {}}}, folder())), empty);
  // No project.json here: a read would have failed with io instead.
  EXPECT_TRUE(text(delete_thread_def({path(), " "}, folder())).starts_with("error: io: "));
}

TEST_F(Threads, UnknownNamesStillRewriteTheFile) {
  store(book());
  // Unlike the review commands further down, these two write even when no name matched; the 0
  // speaks of chapters, not of the file.
  auto before = inode();
  EXPECT_EQ(text(rename_thread({path(), "Nope", "Other"}, folder())), "{\"affected_chapters\":0}");
  EXPECT_NE(inode(), before);
  // The rename has replaced the file, so the inode is taken again for the second check.
  before = inode();
  EXPECT_EQ(text(delete_thread({path(), "Nope"}, folder())), "{\"affected_chapters\":0}");
  EXPECT_NE(inode(), before);
}

TEST_F(Threads, DeleteThreadRemovesDefinitionNamesAndSuggestions) {
  store(book());
  EXPECT_EQ(text(delete_thread({path(), " A "}, folder())), "{\"affected_chapters\":3}");
  auto p = load();
  // Of A, B and a, only the exact match A goes; the lower-case a stays defined.
  EXPECT_EQ(p.threads.size(), 2u);
  EXPECT_EQ(at(p, "both.md").threads, (std::vector<std::string>{"X", "B"}));
  EXPECT_EQ(at(p, "both.md").thread_suggestions, (std::vector<ThreadSuggestion>{sug("Z")}));
  // Every copy in a chapter goes, not just the first: A, Y, A leaves Y.
  EXPECT_EQ(at(p, "twice.md").threads, std::vector<std::string>{"Y"});
  EXPECT_EQ(at(p, "only-sug.md").thread_suggestions, (std::vector<ThreadSuggestion>{sug("a")}));
  EXPECT_EQ(at(p, "none.md").threads, (std::vector<std::string>{"a", " A"}));
}

TEST_F(Threads, DeleteThreadDefLeavesChapters) {
  Project p = book();
  p.threads.push_back(ThreadDef{"", "nameless", {}});
  p.threads.push_back(ThreadDef{"A", "second A", {}});
  store(p);
  // A blank name is allowed here, unlike in delete_thread: trimmed to nothing, it matches the
  // nameless definition. Three from book() plus two makes five, and four remain.
  EXPECT_EQ(text(delete_thread_def({path(), "  "}, folder())), "null");
  EXPECT_EQ(load().threads.size(), 4u);
  EXPECT_EQ(text(delete_thread_def({path(), "A"}, folder())), "null");
  auto after = load();
  // Both definitions called A are removed by the one call, which leaves B and a.
  ASSERT_EQ(after.threads.size(), 2u);
  EXPECT_EQ(after.threads[0].name, "B");
  EXPECT_EQ(at(after, "twice.md").threads, (std::vector<std::string>{"A", "Y", "A"}));
}

TEST_F(Threads, UpsertCreatesOrReplaces) {
  store(book());
  // Ids are kept once, at their first place, and an empty id counts like any other: c1, c1, "",
  // c2, "" becomes c1, "", c2. The name is trimmed, the description is not.
  EXPECT_EQ(text(upsert_thread_def({path(), ThreadDef{"  New  ", " desc ", {"c1", "c1", "", "c2", ""}}}, folder())),
            "null");
  auto p = load();
  EXPECT_EQ(p.threads.back(), (ThreadDef{"New", " desc ", {"c1", "", "c2"}}));
  // Without a description the stored one is cleared; the ids are replaced; place kept.
  auto args = json::from_text<UpsertThreadDefArgs>(
      "{\"project_path\":" + json::quote(path()) + ",\"def\":{\"name\":\"A\",\"linked_codex_ids\":[\"z\"]}}");
  ASSERT_TRUE(args);
  EXPECT_EQ(text(upsert_thread_def(*args, folder())), "null");
  EXPECT_EQ(load().threads[0], (ThreadDef{"A", "", {"z"}}));
  // Three from book() plus New: the second call found A by name and added nothing.
  EXPECT_EQ(load().threads.size(), 4u);
}

TEST_F(Threads, ArgumentRecordsRequireEveryKey) {
  EXPECT_FALSE(json::from_text<RenameThreadArgs>("{\"project_path\":\"p\",\"old_name\":\"a\"}"));
  // A repeated key is refused, so neither of the two values of source wins silently.
  EXPECT_FALSE(json::from_text<MergeThreadsArgs>(
      "{\"project_path\":\"p\",\"source\":\"a\",\"source\":\"b\",\"target\":\"c\"}"));
  EXPECT_FALSE(json::from_text<UpsertThreadDefArgs>("{\"project_path\":\"p\",\"def\":{}}"));
  // Unknown keys are ignored and empty lists are accepted; only a missing key is an error.
  EXPECT_TRUE(json::from_text<BulkThreadSuggestionsArgs>(
      "{\"project_path\":\"p\",\"files\":[],\"names\":[],\"extra\":1}"));
}

TEST_F(Threads, WriteFailureKeepsTheFile) {
  store(book());
  // r is declared outside the block so that it outlives the limit, which must start after store()
  // and end before load(), as store() writes the same file.
  AppResult<json::Value> r;
  {
    testing::FileSizeLimit limit(1);
    r = delete_thread({path(), "A"}, folder());
  }
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), AppError::Kind::Io);
  // All three definitions are still there, A included, so the failed write left the earlier
  // content whole.
  EXPECT_EQ(load().threads.size(), 3u);
}

// ---------------------------------------------------------------------------------------
// Suggestion review.

Project review_book() {
  Project p;
  p.title = "Book";
  p.threads = {ThreadDef{"Known", "kept", {}}};
  PartNode part;
  part.title = "Part";
  part.children = {StructureNode(chapter(
      "ch2.md", {"Old"},
      {sug("Mystery", "second description"), sug("Known", "ignored"), sug("Other")}))};
  // ch1.md suggests Mystery twice, first padded and without a description, and ch2.md suggests it
  // with another text. The tests can thus tell which suggestion a new definition was made from.
  p.structure = {
      StructureNode(chapter("ch1.md", {"Known"},
                            {sug(" Mystery ", ""), sug("Mystery", "first description"),
                             sug("Known", "new text"), sug("Blank", "  "), sug("Other")})),
      StructureNode(std::move(part)),
      StructureNode(chapter("ch3.md", {})),
  };
  return p;
}

TEST_F(Threads, ApplyJoinsThreadsAndCreatesMissingDefinitions) {
  store(review_book());
  EXPECT_EQ(text(apply_thread_suggestions({path(), "ch1.md", {" Mystery", "Known", "Blank", ""}}, folder())),
            "null");
  auto p = load();
  auto& c = at(p, "ch1.md");
  // In the order of the suggestions, the trimmed name, no second copy.
  EXPECT_EQ(c.threads, (std::vector<std::string>{"Known", "Mystery", "Blank"}));
  // Four of the five suggestions go, as " Mystery" in the request matches both the padded and the
  // plain one.
  EXPECT_EQ(c.thread_suggestions, (std::vector<ThreadSuggestion>{sug("Other")}));
  // Known keeps its description; Blank gets none; Mystery gets the first non-blank one.
  ASSERT_EQ(p.threads.size(), 2u);
  // Blank is now carried by the chapter but not defined: a definition is added only when there is
  // a non-blank description for it.
  EXPECT_EQ(p.threads[0], (ThreadDef{"Known", "kept", {}}));
  EXPECT_EQ(p.threads[1], (ThreadDef{"Mystery", "first description", {}}));
  // The same names are pending in ch2.md, but the single form works on the given chapter alone.
  EXPECT_EQ(at(p, "ch2.md").thread_suggestions.size(), 3u);
}

// Suggestions whose names differ only in the spaces around them are one thread: every
// chapter that accepts it carries the one trimmed name, and its definition has that name.
TEST_F(Threads, AcceptingEverywhereStoresOneTrimmedName) {
  Project p;
  p.title = "Book";
  p.structure = {StructureNode(chapter("ch1.md", {}, {sug(" Heist", "a job")})),
                 StructureNode(chapter("ch2.md", {}, {sug("Heist")})),
                 StructureNode(chapter("ch3.md", {}, {sug("Heist  ", "later")}))};
  store(p);
  EXPECT_EQ(text(apply_thread_suggestions_bulk({path(), {"ch1.md", "ch2.md", "ch3.md"}, {"Heist"}}, folder())),
            "{\"affected_chapters\":3}");
  auto after = load();
  EXPECT_EQ(at(after, "ch1.md").threads, (std::vector<std::string>{"Heist"}));
  EXPECT_EQ(at(after, "ch2.md").threads, (std::vector<std::string>{"Heist"}));
  EXPECT_EQ(at(after, "ch3.md").threads, (std::vector<std::string>{"Heist"}));
  ASSERT_EQ(after.threads.size(), 1u);
  // The description comes from ch1.md, the first to offer one; "later" from ch3.md is not used.
  EXPECT_EQ(after.threads[0], (ThreadDef{"Heist", "a job", {}}));
}

TEST_F(Threads, ReviewThatChangesNothingDoesNotWrite) {
  store(review_book());
  const auto before = inode();
  struct Case {
    const char* name;
    // The calls are wrapped so that each runs inside the loop, after the inode was taken. All rows
    // share that one value, so a row that wrote would make the rows after it fail too.
    std::function<AppResult<json::Value>()> call;
    std::string reply;
  } cases[] = {
      {"case differs", [&] { return apply_thread_suggestions({path(), "ch1.md", {"mystery"}}, folder()); }, "null"},
      {"no names", [&] { return dismiss_thread_suggestions({path(), "ch1.md", {}}, folder()); }, "null"},
      {"blank names", [&] { return apply_thread_suggestions({path(), "ch2.md", {" ", ""}}, folder()); }, "null"},
      {"no suggestions", [&] { return apply_thread_suggestions({path(), "ch3.md", {"Known"}}, folder()); }, "null"},
      {"bulk none", [&] { return apply_thread_suggestions_bulk({path(), {"ch3.md", "ch2.md"}, {"Nope"}}, folder()); },
       "{\"affected_chapters\":0}"},
      {"bulk dismiss none", [&] { return dismiss_thread_suggestions_bulk({path(), {"ch1.md"}, {"Nope"}}, folder()); },
       "{\"affected_chapters\":0}"},
  };
  for (auto& c : cases) {
    EXPECT_EQ(text(c.call()), c.reply) << c.name;
    EXPECT_EQ(inode(), before) << c.name;
  }
}

TEST_F(Threads, UnknownChaptersFailAndWriteNothing) {
  store(review_book());
  const auto before = inode();
  // A chapter must exist even when no names are given. The single commands take the file name as
  // it is, so " ch1.md" is unknown and keeps its space in the message; the bulk ones trim it
  // first.
  struct Case {
    const char* name;
    std::function<AppResult<json::Value>()> call;
    std::string reply;
  } cases[] = {
      {"single unknown", [&] { return apply_thread_suggestions({path(), "nope.md", {}}, folder()); },
       "error: chapter not found: nope.md"},
      {"single padded", [&] { return dismiss_thread_suggestions({path(), " ch1.md", {"Other"}}, folder()); },
       "error: chapter not found:  ch1.md"},
      {"bulk third unknown",
       [&] { return apply_thread_suggestions_bulk({path(), {"ch1.md", "ch2.md", " lost.md "}, {"Other"}}, folder()); },
       "error: chapter not found: lost.md"},
      {"bulk dismiss unknown",
       [&] { return dismiss_thread_suggestions_bulk({path(), {"ch1.md", "lost.md"}, {"Other"}}, folder()); },
       "error: chapter not found: lost.md"},
  };
  for (auto& c : cases) {
    EXPECT_EQ(text(c.call()), c.reply) << c.name;
    EXPECT_EQ(inode(), before) << c.name;
  }
  auto p = load();
  // Other is pending in ch1.md and the bulk calls reach that file before the unknown one, yet all
  // five suggestions remain: a bulk call changes every listed chapter or none.
  EXPECT_EQ(at(p, "ch1.md").thread_suggestions.size(), 5u);
}

TEST_F(Threads, BulkApplySharesTheFirstDescriptionAndSkipsRepeats) {
  store(review_book());
  // The empty file name is skipped, the padded ch2.md is the same chapter as the first, and ch3.md
  // exists but has nothing pending. That leaves two affected chapters.
  auto r = apply_thread_suggestions_bulk(
      {path(), {"ch2.md", "", " ch2.md ", "ch1.md", "ch3.md"}, {"Mystery"}}, folder());
  EXPECT_EQ(text(r), "{\"affected_chapters\":2}");
  auto p = load();
  ASSERT_EQ(p.threads.size(), 2u);
  // The order of the request decides, not that of the book: ch2.md is listed first, so its
  // description wins over the one in ch1.md.
  EXPECT_EQ(p.threads[1], (ThreadDef{"Mystery", "second description", {}}));
  EXPECT_EQ(at(p, "ch2.md").threads, (std::vector<std::string>{"Old", "Mystery"}));
  EXPECT_EQ(at(p, "ch1.md").threads, (std::vector<std::string>{"Known", "Mystery"}));
}

TEST_F(Threads, DismissDropsOnlyTheChosen) {
  store(review_book());
  EXPECT_EQ(text(dismiss_thread_suggestions({path(), "ch1.md", {"Mystery", "Other"}}, folder())), "null");
  auto p = load();
  EXPECT_EQ(at(p, "ch1.md").threads, std::vector<std::string>{"Known"});
  // Mystery takes the padded suggestion along, so three of the five are dropped and two stay.
  EXPECT_EQ(at(p, "ch1.md").thread_suggestions,
            (std::vector<ThreadSuggestion>{sug("Known", "new text"), sug("Blank", "  ")}));
  // Dismissing creates no definition; Known is still the only one.
  EXPECT_EQ(p.threads.size(), 1u);
  EXPECT_EQ(text(dismiss_thread_suggestions_bulk({path(), {" ch2.md", "ch1.md", "ch2.md"}, {"Known"}}, folder())),
            "{\"affected_chapters\":2}");
  // p is a snapshot of the file, so it has to be loaded again to show the bulk call.
  p = load();
  EXPECT_EQ(at(p, "ch2.md").thread_suggestions,
            (std::vector<ThreadSuggestion>{sug("Mystery", "second description"), sug("Other")}));
  EXPECT_EQ(at(p, "ch1.md").thread_suggestions, (std::vector<ThreadSuggestion>{sug("Blank", "  ")}));
}

}  // namespace
}  // namespace tamsel::threads
