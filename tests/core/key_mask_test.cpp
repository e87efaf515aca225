#include "core/key_mask.h"

#include <gtest/gtest.h>

namespace tamsel::keys {
namespace {

// A key that holds another is replaced whole; a text cut at its end loses the beginning
// of a key standing there as well (from 4 bytes on).
TEST(KeyMask, KeysLeaveAsPlaceholders) {
  remember_key("");
  remember_key("sk-mask-0a1b");
  remember_key("sk-mask-0a1b-and-longer-9z");
  struct Case {
    const char* name;
    std::string text;
    bool cut;
    std::string want;
  };
  const Case cases[] = {
      {"no key", "401 Unauthorized", false, "401 Unauthorized"},
      {"each key, the longer whole", "a sk-mask-0a1b-and-longer-9z b sk-mask-0a1bsk-mask-0a1b", false,
       "a [key] b [key][key]"},
      {"a beginning at the end of a cut text", "x-api-key: sk-mask-0a", true, "x-api-key: [key]"},
      {"the same text not cut", "x-api-key: sk-mask-0a", false, "x-api-key: sk-mask-0a"},
      {"fewer than 4 bytes of a key", "ends with sk-", true, "ends with sk-"},
  };
  for (const Case& c : cases) EXPECT_EQ(mask_keys(c.text, c.cut), c.want) << c.name;
}

// One key given, not remembered: each place it stands is masked once, even a key that the
// mark itself holds; an empty key masks nothing.
TEST(KeyMask, OneGivenKey) {
  EXPECT_EQ(mask_key("Bearer sk-1 and sk-1", "sk-1"), "Bearer [key] and [key]");
  EXPECT_EQ(mask_key("key: key", "key"), "[key]: [key]");
  EXPECT_EQ(mask_key("nothing", ""), "nothing");
}

}  // namespace
}  // namespace tamsel::keys
