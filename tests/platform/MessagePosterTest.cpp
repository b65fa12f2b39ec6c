#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MessagePoster.h"

// Posters nest: the newest takes the posts, and removing it gives them back to the one before.
TEST(MessagePoster, TheNewestPosterTakesThePostsUntilItsOwnerRemovesIt) {
  std::vector<std::string> got;
  auto poster = [&got](const char* name) {
    return [&got, name](uint32_t wnd, uint32_t msg, uintptr_t w, intptr_t l) {
      got.push_back(std::string(name) + " " + std::to_string(wnd) + " " + std::to_string(msg) + " " +
                    std::to_string(w) + " " + std::to_string(l));
    };
  };
  const int outer = 0, inner = 0;
  ASSERT_FALSE(HasMessagePoster());
  EXPECT_FALSE(PostWindowMessage(1, 2, 3, 4));
  InstallMessagePoster(&outer, poster("outer"));
  InstallMessagePoster(&inner, poster("inner"));
  EXPECT_TRUE(PostWindowMessage(5, 0x407, 7, -1));
  RemoveMessagePoster(&inner);
  EXPECT_TRUE(PostWindowMessage(6, 0x407, 8, 9));
  RemoveMessagePoster(&inner);  // no longer installed: changes nothing
  EXPECT_TRUE(HasMessagePoster());
  RemoveMessagePoster(&outer);
  EXPECT_FALSE(HasMessagePoster());
  EXPECT_FALSE(PostWindowMessage(1, 2, 3, 4));
  EXPECT_EQ(got, (std::vector<std::string>{"inner 5 1031 7 -1", "outer 6 1031 8 9"}));
}
