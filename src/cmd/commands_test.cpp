#include "cmd/commands.h"

#include <gtest/gtest.h>

namespace keld::cmd {
namespace {

TEST(MaskKey, NeverShowsAWholeKey) {
  struct Case {
    std::string key;
    std::size_t head, tail;
    std::string want;
  };
  const Case cases[] = {
      {"kv_live_0123456789abcdef", 4, 4, "kv_l...cdef"},
      {"123456789", 4, 4, "1234...6789"},  // 9 characters: first 4, "...", last 4
      {"12345678", 4, 4, "****"},          // 8 or fewer: hidden
      {"", 4, 4, "****"},
      {"kv_live_0123456789abcdef", 12, 4, "kv_live_0123...cdef"},
      {"kv_live_0123456", 12, 4, "...3456"},  // too short for 12 + 4 but over 8
      {"kv_live_0123456", 8, 4, "kv_live_...3456"},
      {"abcdefgh", 8, 4, "****"},
      // Characters, not bytes: ten two-byte letters are over 8, and none is cut in half.
      {"éééééééééé", 4, 4, "éééé...éééé"},
      {"ééééé", 4, 4, "****"},
      {"日本語のキーです日本語", 4, 4, "日本語の...す日本語"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MaskKey(c.key, c.head, c.tail), c.want) << c.key << " " << c.head;
  }
}

}  // namespace
}  // namespace keld::cmd
