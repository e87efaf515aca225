/*
 * Checks that a two-word title becomes a lower-case, hyphen-joined slug.
 */
#include <gtest/gtest.h>
#include "chapters/chapters.h"
TEST(Smoke, Slug) { EXPECT_EQ(tamsel::chapters::chapter_slug("The Storm"), "the-storm"); }
