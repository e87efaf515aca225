// The window's first size within the screen's work area.
#include <gtest/gtest.h>

#include "platform/app_config.h"

namespace {

using tamsel::platform::first_window_size;
using tamsel::platform::WindowConfig;
using tamsel::platform::WindowSize;

TEST(WindowSize, FitsTheWorkArea) {
  const WindowConfig w;  // 1280 x 820, at least 900 x 600
  struct Case {
    int area_width, area_height;
    WindowSize size;
  };
  const Case cases[] = {
      {1920, 1080, {1280, 820, false}},  // room enough: the size asked for
      {1280, 820, {1280, 820, false}},   // exactly room
      {1280, 800, {1280, 800, true}},    // a 1280 x 800 screen without panels
      {1280, 776, {1280, 776, true}},    // the same with a panel
      {1024, 740, {1024, 740, true}},
      {800, 500, {900, 600, true}},      // never below the minimum
      {0, 0, {1280, 820, false}},        // no work area known
  };
  for (const auto& c : cases)
    EXPECT_EQ(first_window_size(w, c.area_width, c.area_height), c.size) << c.area_width << "x" << c.area_height;
}

}  // namespace
