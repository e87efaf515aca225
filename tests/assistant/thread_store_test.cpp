/*
 * Checks how chat threads are kept as one JSON file per thread under .tamsel/chats in a book's
 * folder, working on real files in a temporary directory. The fixture tests plant raw text with
 * put or save through write_chat_thread, then judge the outcome by listing, reading back or
 * looking at the bytes on disk. The book is opened again for each store call, so a later call sees
 * what an earlier one left in the folder. The last two tests need no folder: they cover the set of
 * cancelled chat ids with its guard, and the shape of new chat ids.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "assistant/assistant.h"
#include "core/damaged_copies.h"
#include "core/json.h"
#include "project/project.h"
#include "support/temp_dir.h"

namespace tamsel::assistant {
namespace {

namespace stdfs = std::filesystem;

// Makes the parent folders first, so a test can plant a thread before the store has created its
// folder. The temporary stream closes at the end of the statement, so the text is on disk before
// the next call reads it.
void put(const stdfs::path& p, const std::string& text) {
  stdfs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}
// Binary mode keeps the bytes as stored, which the byte comparisons need. A file that cannot be
// opened gives an empty string, not a failure.
std::string get(const stdfs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// GoogleTest builds a new fixture for each test, so every test starts with its own folder holding
// only project.json.
class ThreadStoreTest : public ::testing::Test {
 protected:
  ThreadStoreTest() { put(root() / "project.json", R"({"title":"T"})"); }
  const stdfs::path& root() const { return dir_.path(); }
  std::string project() const { return root().string(); }
  // The book's folder, opened for each call as a command opens it.
  fs::Folder book() const {
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function returning
    // a Folder cannot do.
    auto b = project::open_book(project());
    EXPECT_TRUE(b) << b.error().display();
    return std::move(*b);
  }
  stdfs::path chats() const { return root() / ".tamsel" / "chats"; }
  // The arguments are spliced in unescaped. extra is the inside of the messages array, so several
  // messages are passed as objects joined by commas, and the default gives an empty array.
  std::string thread_file(std::string_view id, std::string_view updated, std::string_view extra = "") {
    return std::string(R"({"id":")") + std::string(id) + R"(","title":"t","created":"c","updated":")" +
           std::string(updated) + R"(","messages":[)" + std::string(extra) + "]}";
  }
  testing::TempDir dir_;
};

TEST_F(ThreadStoreTest, ListWithoutFolderIsEmptyAndFirstWriteCreatesIt) {
  auto l = list_chat_threads(book());
  ASSERT_TRUE(l);
  EXPECT_TRUE(l->empty());
  // Empty created and updated ask the store to fill in both times, which the checks on the
  // returned thread show.
  ChatThread t{"abc-1", "Title", "", "", {}};
  auto w = write_chat_thread(book(), t);
  ASSERT_TRUE(w) << w.error().display();
  EXPECT_FALSE(w->created.empty());
  EXPECT_FALSE(w->updated.empty());
  EXPECT_TRUE(stdfs::is_regular_file(chats() / "abc-1.json"));
  // No .tmp file may stay beside the thread once the write has succeeded.
  EXPECT_FALSE(stdfs::exists(chats() / "abc-1.json.tmp"));
}

TEST_F(ThreadStoreTest, ListSortsNewestFirstStableInNameOrder) {
  put(chats() / "a.json", thread_file("a", "2024-03-01T10:00:00+00:00"));
  put(chats() / "b.json", thread_file("b", "2024-03-02T09:00:00+00:00"));
  // Shares its updated time with a.json, so the pair tests the tie: b is newest, then a comes
  // before c by name. Both of its messages count, whatever their role.
  put(chats() / "c.json", thread_file("c", "2024-03-01T10:00:00+00:00", R"({"role":"user"},{"role":"tool"})"));
  auto l = list_chat_threads(book());
  ASSERT_TRUE(l);
  ASSERT_EQ(l->size(), 3u);
  EXPECT_EQ((*l)[0].id, "b");
  EXPECT_EQ((*l)[1].id, "a");
  EXPECT_EQ((*l)[2].id, "c");
  EXPECT_EQ((*l)[2].message_count, 2u);
  EXPECT_EQ(json::write(json::encode((*l)[1])),
            R"({"id":"a","title":"t","created":"c","updated":"2024-03-01T10:00:00+00:00","message_count":0})");
}

// Only a.json passes. The others fail one by one: not JSON, no title, an upper-case extension, a
// .tmp ending, a message without a role, bytes that are not UTF-8, and a folder with a fitting
// name. None of them makes the listing itself fail.
TEST_F(ThreadStoreTest, ListSkipsWhatIsNotAThreadFile) {
  put(chats() / "a.json", thread_file("a", "u"));
  put(chats() / "b.json", "not json");
  put(chats() / "c.json", R"({"id":"c","messages":[]})");
  put(chats() / "d.JSON", thread_file("d", "u"));
  put(chats() / "e.json.tmp", thread_file("e", "u"));
  put(chats() / "f.json", thread_file("f", "u", R"({"content":"no role"})"));
  put(chats() / "g.json", "\xff\xfe");
  stdfs::create_directories(chats() / "h.json");
  auto l = list_chat_threads(book());
  ASSERT_TRUE(l);
  ASSERT_EQ(l->size(), 1u);
  EXPECT_EQ((*l)[0].id, "a");
}

// The listing reports the id stored inside the file, while reading looks for a file of that name.
// With id y inside x.json, the listed id y cannot be read, but x can, and it returns a thread
// whose id is still y.
TEST_F(ThreadStoreTest, StoredIdIsListedAndReadByFileName) {
  put(chats() / "x.json", thread_file("y", "u"));
  auto l = list_chat_threads(book());
  ASSERT_TRUE(l);
  EXPECT_EQ((*l)[0].id, "y");
  auto ry = read_chat_thread(book(), "y");
  ASSERT_FALSE(ry);
  EXPECT_EQ(ry.error().display(), "invalid argument: chat thread not found: y");
  auto rx = read_chat_thread(book(), "x");
  ASSERT_TRUE(rx);
  EXPECT_EQ(rx->id, "y");
}

TEST_F(ThreadStoreTest, BadIdsAreRefusedAndCreateNothing) {
  struct Case {
    std::string id;
    std::string error;
  };
  // The last id holds a NUL byte, so it and its message need explicit lengths or they would end at
  // the NUL. The fixed text takes 59 characters and the id 3, hence 62.
  const Case cases[] = {
      {"", "invalid argument: chat thread id cannot be empty"},
      {"a.b", "invalid argument: invalid chat thread id (forbidden char): a.b"},
      {"a/b", "invalid argument: invalid chat thread id (forbidden char): a/b"},
      {"a\\b", "invalid argument: invalid chat thread id (forbidden char): a\\b"},
      {"D:notes", "invalid argument: invalid chat thread id (forbidden char): D:notes"},
      {std::string("a\0b", 3), std::string("invalid argument: invalid chat thread id (forbidden char): a\0b", 62)},
  };
  // Write, read and delete must refuse an id with the same text, so the id check comes before any
  // lookup: a bad id is never reported as not found.
  for (const Case& c : cases) {
    auto w = write_chat_thread(book(), ChatThread{c.id, "t", "", "", {}});
    ASSERT_FALSE(w) << c.id;
    EXPECT_EQ(w.error().display(), c.error);
    auto r = read_chat_thread(book(), c.id);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), c.error);
    auto d = delete_chat_thread(book(), c.id);
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().display(), c.error);
  }
  // Even the refused writes left no .tamsel folder behind.
  EXPECT_FALSE(stdfs::exists(root() / ".tamsel"));
  // Letters outside ASCII are allowed; this id is one two-byte UTF-8 letter followed by -1.
  EXPECT_TRUE(validate_chat_thread_id("\xd0\xb6-1").has_value());
}

TEST_F(ThreadStoreTest, FolderWithoutProjectIsRefusedBeforeAnythingIsCreated) {
  testing::TempDir other;
  const std::string p = (other.path() / "none").string();
  const std::string want = "invalid argument: not a Tamsel project (missing project.json): " + p;
  // The threads are reached only through an opened book: this folder does not open.
  EXPECT_EQ(project::open_book(p).error().display(), want);
  // An opened book does not excuse a bad id: the fixture's own project is valid here, and the
  // empty id is still refused.
  EXPECT_EQ(write_chat_thread(book(), ChatThread{"", "t", "", "", {}}).error().display(),
            "invalid argument: chat thread id cannot be empty");
  EXPECT_FALSE(stdfs::exists(p));
}

// A created value that is not empty is kept as it stands, with no check that it is a time. The
// updated value passed in is ignored and replaced.
TEST_F(ThreadStoreTest, CreatedIsKeptAndUpdatedReplaced) {
  auto w = write_chat_thread(book(), ChatThread{"a", "t", "whenever", "old", {}});
  ASSERT_TRUE(w);
  EXPECT_EQ(w->created, "whenever");
  EXPECT_NE(w->updated, "old");
}

// The input mixes fields that must survive with ones the writer drops: streaming, empty tool_calls
// and trace, and a null tool_call_id. selection_to is the largest unsigned 64-bit value, which
// would lose digits if it passed through a double.
TEST_F(ThreadStoreTest, WriteReadWriteKeepsBytesExceptUpdated) {
  const std::string arg = R"({"id":"t1","title":"Chat","created":"","updated":"x","messages":[
    {"role":"user","content":"hi","ts":"1","streaming":true,"tool_calls":[],"trace":[]},
    {"role":"assistant","content":"","tool_calls":[{"id":"c1","name":"read_chapter","arguments":"{}","output":{"b":1,"a":[{"z":0,"y":null}]}},
      {"id":"c2","name":"n","arguments":"","output":null}],"trace":["Checked"]},
    {"role":"tool","content":"{}","tool_call_id":"c1","ts":""},
    {"role":"ai-transform","command":"rewrite","selection":"s","source_file":"chapters/a.md","selection_from":3,"selection_to":18446744073709551615,"tool_call_id":null}]})";
  auto t = json::from_value<ChatThread>(*json::parse(arg));
  ASSERT_TRUE(t) << t.error().to_string();
  auto w1 = write_chat_thread(book(), *t);
  ASSERT_TRUE(w1);
  const std::string first = get(chats() / "t1.json");
  // The file ends at the closing brace, with no newline after it.
  EXPECT_EQ(first.back(), '}');
  // Keys inside a tool's output come back sorted: b, a becomes a, b and z, y becomes y, z.
  EXPECT_NE(first.find(R"("output": {
            "a": [
              {
                "y": null,
                "z": 0
              }
            ],
            "b": 1
          })"), std::string::npos) << first;
  EXPECT_EQ(first.find("\"streaming\""), std::string::npos);
  EXPECT_EQ(first.find("\"tool_calls\": []"), std::string::npos);
  EXPECT_EQ(first.find("\"trace\": []"), std::string::npos);
  EXPECT_EQ(first.find("\"tool_call_id\": null"), std::string::npos);
  EXPECT_NE(first.find("\"selection_to\": 18446744073709551615"), std::string::npos);
  auto r = read_chat_thread(book(), "t1");
  ASSERT_TRUE(r);
  // The dropped empty list reads back as an empty list, and a null output as no output, so leaving
  // them out loses nothing.
  EXPECT_TRUE(r->messages[0].tool_calls.empty());
  EXPECT_FALSE(r->messages[1].tool_calls[1].output.has_value());
  auto w2 = write_chat_thread(book(), *r);
  ASSERT_TRUE(w2);
  std::string second = get(chats() / "t1.json");
  // The search text is 12 characters long, so p + 12 is the first character of the time and e its
  // closing quote. Cutting this span removes the one field that differs; created was filled by the
  // first write and kept by the second.
  auto strip = [](std::string s) {
    auto p = s.find("\"updated\": \"");
    auto e = s.find('"', p + 12);
    return s.erase(p, e - p);
  };
  EXPECT_EQ(strip(first), strip(second));
}

// Selection positions must be written as plain non-negative integers, so 3.0 and 1e3 fail although
// their values are whole. A null does not stand for a missing content, trace or messages, and a
// repeated key is an error. Reading reports each case as a Json error, while the listing just
// leaves the file out.
TEST_F(ThreadStoreTest, ReadingRulesRefuseBadValues) {
  const char* bad[] = {
      R"({"id":"a","title":"t","messages":[{"role":"user","selection_from":3.0}]})",
      R"({"id":"a","title":"t","messages":[{"role":"user","selection_from":-1}]})",
      R"({"id":"a","title":"t","messages":[{"role":"user","selection_to":1e3}]})",
      R"({"id":"a","title":"t","messages":[{"role":"user","content":null}]})",
      R"({"id":"a","title":"t","messages":[{"role":"user","trace":null}]})",
      R"({"id":"a","title":"t","messages":[{"role":"user","role":"tool"}]})",
      R"({"id":"a","title":"t","messages":[{"content":"x"}]})",
      R"({"id":"a","title":"t","messages":[{"role":"assistant","tool_calls":[{"id":"1","name":"n"}]}]})",
      R"({"id":"a","title":"t","messages":null})",
  };
  for (const char* text : bad) {
    put(chats() / "a.json", text);
    auto r = read_chat_thread(book(), "a");
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().kind(), AppError::Kind::Json) << text;
    auto l = list_chat_threads(book());
    ASSERT_TRUE(l);
    EXPECT_TRUE(l->empty()) << text;
  }
}

TEST_F(ThreadStoreTest, AThreadFileThatDoesNotReadIsKeptAsANumberedCopyBeforeAWrite) {
  (void)fs::take_damaged_copies();
  // Each damaged text is kept under the next free number; the new thread takes the name.
  const std::string damaged[] = {
      R"({"id":"a","title":"t","messages":[)",           // cut short
      R"({"id":"a","title":"t","messages":null})",       // not a thread
      std::string("\x00\xff binary"),                     // not text
  };
  // Counts the rounds to name the expected copy: round 2 finds a.1.bak already there and must use
  // a.2.bak.
  int n = 0;
  for (const auto& text : damaged) {
    ++n;
    put(chats() / "a.json", text);
    auto w = write_chat_thread(book(), ChatThread{"a", "New", "", "", {}});
    ASSERT_TRUE(w) << w.error().display();
    const std::string copy = "a." + std::to_string(n) + ".bak";
    EXPECT_EQ(get(chats() / copy), text) << copy;
    auto read = read_chat_thread(book(), "a");
    ASSERT_TRUE(read) << read.error().display();
    EXPECT_EQ(read->title, "New");
    // Taking the notes also empties them, so each round sees exactly one, naming the thread file
    // and its copy.
    auto noted = fs::take_damaged_copies();
    ASSERT_EQ(noted.size(), 1u) << copy;
    EXPECT_EQ(noted[0].file, chats() / "a.json");
    EXPECT_EQ(noted[0].copy, chats() / copy);
  }
  // A thread that reads is replaced with no copy, and the copies are not listed.
  ASSERT_TRUE(write_chat_thread(book(), ChatThread{"a", "Again", "", "", {}}));
  EXPECT_TRUE(fs::take_damaged_copies().empty());
  EXPECT_FALSE(stdfs::exists(chats() / "a.4.bak"));
  auto l = list_chat_threads(book());
  ASSERT_TRUE(l);
  ASSERT_EQ(l->size(), 1u);
  EXPECT_EQ((*l)[0].title, "Again");
}

// Deleting is a success when there is nothing to delete, here even before the chats folder exists.
// Removing the last thread leaves the folder in place.
TEST_F(ThreadStoreTest, DeleteMissingIsNullAndDeleteRemoves) {
  EXPECT_TRUE(delete_chat_thread(book(), "none"));
  ASSERT_TRUE(write_chat_thread(book(), ChatThread{"a", "t", "", "", {}}));
  EXPECT_TRUE(delete_chat_thread(book(), "a"));
  EXPECT_FALSE(stdfs::exists(chats() / "a.json"));
  EXPECT_TRUE(stdfs::is_directory(chats()));
}

TEST(ChatCancelTest, InsertTwiceHoldsOnceAndGuardRemovesOnEveryExit) {
  ChatCancel cancel;
  cancel_chat(cancel, "chat-1");
  cancel_chat(cancel, "chat-1");
  EXPECT_EQ(cancel.ids.size(), 1u);
  EXPECT_TRUE(is_chat_cancelled(cancel, "chat-1"));
  EXPECT_FALSE(is_chat_cancelled(cancel, "chat-2"));
  // The guard lives only inside the lambda, so its destructor runs on a normal return and while
  // the exception unwinds. Either way the id is gone afterwards, and an old cancel cannot stop a
  // later run under the same id.
  auto run = [&](bool throw_out) {
    ChatCancelGuard guard(cancel, "chat-1");
    if (throw_out) throw std::runtime_error("x");
  };
  run(false);
  EXPECT_FALSE(is_chat_cancelled(cancel, "chat-1"));
  cancel_chat(cancel, "chat-1");
  EXPECT_THROW(run(true), std::runtime_error);
  EXPECT_FALSE(is_chat_cancelled(cancel, "chat-1"));
}

TEST(ChatIdTest, IdsAreDistinctAndShaped) {
  const std::string a = new_chat_id(), b = new_chat_id();
  EXPECT_NE(a, b);
  EXPECT_TRUE(a.starts_with("chat-"));
  // One dash belongs to the chat- prefix, so the rest of the id holds exactly one more.
  EXPECT_EQ(std::count(a.begin(), a.end(), '-'), 2);
}

}  // namespace
}  // namespace tamsel::assistant
