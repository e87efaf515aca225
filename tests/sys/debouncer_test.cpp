// The notifier's debounce on times the test chooses: what waits, what is merged, when each
// path's changes are handed over and how the halves of a rename meet.
#include "sys/debouncer.h"

#include <gtest/gtest.h>

namespace tamsel::sys {
namespace {

using namespace std::chrono_literals;
using project::EventKind;
using project::NotifyEvent;
using T = Debouncer::Clock::time_point;

constexpr auto kQuiet = 300ms;
const T t0 = T(std::chrono::hours(1));

NotifyEvent modify(const std::string& path) { return {EventKind::modify_data(EventKind::Data::Content), {path}}; }
NotifyEvent closed(const std::string& path) {
  return {EventKind::access_of(EventKind::Access::Close, EventKind::AccessMode::Write), {path}};
}

std::vector<std::string> lines(const std::vector<Debouncer::Pending>& ready) {
  std::vector<std::string> out;
  for (const auto& p : ready) {
    std::string line = project::kind_text(p.event.kind);
    for (const auto& path : p.event.paths) line += " " + path;
    out.push_back(line);
  }
  return out;
}

TEST(Debouncer, ARunOfChangesWaitsUntilItsPathIsQuietAndRepeatsMerge) {
  Debouncer d;
  // Written every 10 ms for 50 ms: each change renews the path's time.
  for (int i = 0; i < 5; ++i) {
    d.add(modify("/b/a.md"), t0 + i * 10ms);
    d.add(closed("/b/a.md"), t0 + i * 10ms);
  }
  d.add(closed("/b/a.md"), t0 + 40ms);  // repeats the last one: only renews the time
  EXPECT_TRUE(d.take_ready(t0 + 40ms + kQuiet - 1ms, kQuiet).empty());
  auto ready = d.take_ready(t0 + 40ms + kQuiet, kQuiet);
  ASSERT_EQ(ready.size(), 10u);
  for (std::size_t i = 0; i < ready.size(); ++i)
    EXPECT_EQ(lines({ready[i]}).front(), i % 2 ? "Access(Close(Write)) /b/a.md" : "Modify(Data(Content)) /b/a.md");
  // Taken once.
  EXPECT_TRUE(d.take_ready(t0 + 10s, kQuiet).empty());
}

TEST(Debouncer, EachPathGoesQuietOnItsOwnAndTheReadyComeOldestFirst) {
  Debouncer d;
  d.add(modify("/b/a.md"), t0);
  d.add(modify("/b/b.md"), t0 + 5ms);
  d.add(modify("/b/c.md"), t0 + 100ms);
  d.add(closed("/b/a.md"), t0 + 10ms);
  EXPECT_EQ(lines(d.take_ready(t0 + 10ms + kQuiet, kQuiet)),
            (std::vector<std::string>{"Modify(Data(Content)) /b/a.md", "Modify(Data(Content)) /b/b.md",
                                      "Access(Close(Write)) /b/a.md"}));
  EXPECT_TRUE(d.take_ready(t0 + 100ms + kQuiet - 1ms, kQuiet).empty());
  EXPECT_EQ(lines(d.take_ready(t0 + 100ms + kQuiet, kQuiet)),
            std::vector<std::string>{"Modify(Data(Content)) /b/c.md"});
}

TEST(Debouncer, TheHalvesOfARenameMeetAsOneChangeAndAnUnmatchedHalfStaysMarked) {
  Debouncer d;
  d.add({EventKind::modify_name(EventKind::Rename::From), {"/b/old.md"}}, t0, 7, false);
  EXPECT_EQ(d.pair(7, "/b/new.md", t0 + 5ms), std::optional<std::string>("/b/old.md"));
  EXPECT_EQ(d.pair(7, "/b/again.md", t0 + 6ms), std::nullopt);  // the cookie is used up
  EXPECT_EQ(d.pair(8, "/b/x.md", t0 + 6ms), std::nullopt);
  // The pairing renewed the path's time.
  EXPECT_TRUE(d.take_ready(t0 + kQuiet, kQuiet).empty());
  auto ready = d.take_ready(t0 + 5ms + kQuiet, kQuiet);
  EXPECT_EQ(lines(ready), std::vector<std::string>{"Modify(Name(Both)) /b/old.md /b/new.md"});
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_EQ(ready[0].cookie, 0u);

  // A first half whose second never comes: handed over as it is, with its cookie, so the
  // notifier knows the entry left the tree.
  d.add({EventKind::modify_name(EventKind::Rename::From), {"/b/gone"}}, t0, 9, true);
  ready = d.take_ready(t0 + kQuiet, kQuiet);
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_EQ(ready[0].cookie, 9u);
  EXPECT_TRUE(ready[0].folder);
  EXPECT_EQ(d.pair(9, "/b/late", t0 + kQuiet), std::nullopt);
}

}  // namespace
}  // namespace tamsel::sys
