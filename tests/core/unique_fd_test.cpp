/*
 * Checks that a UniqueFd closes its descriptor when its ownership ends, and not before, across
 * moves, reset and release.
 */
#include "core/unique_fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>

namespace tamsel {
namespace {

// fcntl fails on a closed descriptor number, as long as nothing has reopened it.
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(UniqueFd, ClosesOnceWhereverItsOwnershipEnds) {
  int raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(raw, 0);
  {
    UniqueFd a(raw);
    UniqueFd b(std::move(a));
    EXPECT_FALSE(a.valid());
    EXPECT_EQ(b.get(), raw);
    UniqueFd c;
    c = std::move(b);
    EXPECT_TRUE(is_open(raw));
  }
  EXPECT_FALSE(is_open(raw));
}

TEST(UniqueFd, ResetClosesTheOldAndReleaseGivesUp) {
  int first = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  int second = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  UniqueFd fd(first);
  fd.reset(second);
  EXPECT_FALSE(is_open(first));
  // After release the caller must close the descriptor, as the last line does.
  int kept = fd.release();
  EXPECT_EQ(kept, second);
  EXPECT_FALSE(fd.valid());
  EXPECT_TRUE(is_open(second));
  ::close(kept);
}

}  // namespace
}  // namespace tamsel
