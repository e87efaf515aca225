/*
 * Checks when a TaskGroup's tasks end and when its joins return. Tasks report through promises and
 * atomics that they have started or finished, and the test thread waits on the matching futures
 * instead of sleeping, so the counts it reads do not hang on timing. Tasks meant to be stopped
 * park in wait_for_stop; the others end by themselves or once the test releases them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>

#include "core/task_group.h"

namespace tamsel::core {
namespace {

using namespace std::chrono_literals;

// Waits on the token as a network read waits on its cancel test: a stop ends it.
void wait_for_stop(const std::stop_token& stop) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  // Nothing notifies cv and the predicate stays false, so the stop request is what ends this wait.
  cv.wait(lock, stop, [] { return false; });
}

TEST(TaskGroup, StopAndJoinEndsTasksThatWaitOnTheTokenAndReturnsOnlyAfterThey) {
  TaskGroup group;
  std::atomic<int> ended{0};
  std::promise<void> both_waiting_1, both_waiting_2;
  auto w1 = both_waiting_1.get_future(), w2 = both_waiting_2.get_future();
  ASSERT_TRUE(group.spawn([&](std::stop_token stop) {
    both_waiting_1.set_value();
    wait_for_stop(stop);
    ended.fetch_add(1);
  }));
  ASSERT_TRUE(group.spawn([&](std::stop_token stop) {
    both_waiting_2.set_value();
    wait_for_stop(stop);
    ended.fetch_add(1);
  }));
  // Both tasks must have started before the stop, so that it meets running tasks.
  w1.wait();
  w2.wait();
  EXPECT_EQ(group.running(), 2u);
  EXPECT_EQ(group.stop_and_join(), 0u);
  // Both have finished their last step: nothing of them runs any more.
  EXPECT_EQ(ended.load(), 2);
  EXPECT_EQ(group.running(), 0u);
}

TEST(TaskGroup, JoinWaitsForTasksToFinishByThemselvesWithoutStoppingThem) {
  TaskGroup group;
  std::atomic<int> done{0};
  std::atomic<bool> saw_stop{false};
  for (int i = 0; i < 50; ++i)
    ASSERT_TRUE(group.spawn([&](std::stop_token stop) {
      if (stop.stop_requested()) saw_stop = true;
      done.fetch_add(1);
    }));
  group.join();
  EXPECT_EQ(done.load(), 50);
  EXPECT_FALSE(saw_stop.load());
  EXPECT_EQ(group.running(), 0u);
}

TEST(TaskGroup, ABoundedJoinCountsATaskThatCannotBeToldAndKeepsOwningIt) {
  TaskGroup group;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> finished{false};
  ASSERT_TRUE(group.spawn([released, &finished] {  // never looks at the token
    released.wait();
    finished = true;
  }));
  // The task is still blocked after 20 ms, so the join gives up and returns the 1 task left.
  EXPECT_EQ(group.stop_and_join(20ms), 1u);
  EXPECT_EQ(group.running(), 1u);
  release.set_value();
  // Needed before the test returns: group is declared first and so destroyed last, after the flag
  // its task writes.
  group.join();
  EXPECT_TRUE(finished.load());
  EXPECT_EQ(group.running(), 0u);
}

TEST(TaskGroup, AfterAStopTheGroupServesAgainWithAFreshToken) {
  TaskGroup group;
  // This token stays tied to the stopped state, while tokens handed out after the join report no
  // stop.
  const std::stop_token before = group.stop_token();
  EXPECT_EQ(group.stop_and_join(), 0u);
  EXPECT_TRUE(before.stop_requested());
  std::promise<bool> stopped;
  auto seen = stopped.get_future();
  ASSERT_TRUE(group.spawn([&](std::stop_token stop) { stopped.set_value(stop.stop_requested()); }));
  EXPECT_FALSE(seen.get());
  EXPECT_FALSE(group.stop_token().stop_requested());
}

TEST(TaskGroup, ATaskThatStopsItsOwnGroupDoesNotWaitForItself) {
  TaskGroup group;
  std::promise<std::size_t> left;
  auto f = left.get_future();
  // The count leaves out the calling task; if it waited for itself, f.get() below would never
  // return.
  ASSERT_TRUE(group.spawn([&] { left.set_value(group.stop_and_join()); }));
  EXPECT_EQ(f.get(), 0u);
  group.join();
  EXPECT_EQ(group.running(), 0u);
}

TEST(TaskGroup, TheDestructorStopsAndJoinsWhatStillRuns) {
  std::atomic<bool> ended{false};
  std::promise<void> waiting;
  auto w = waiting.get_future();
  {
    // Declared in an inner block, so its destructor runs while ended and waiting still exist.
    TaskGroup group;
    ASSERT_TRUE(group.spawn([&](std::stop_token stop) {
      waiting.set_value();
      wait_for_stop(stop);
      ended = true;
    }));
    w.wait();
  }
  EXPECT_TRUE(ended.load());
}

}  // namespace
}  // namespace tamsel::core
