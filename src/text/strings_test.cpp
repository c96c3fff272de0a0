/*
 * Checks the string helpers at their edges: non-ASCII bytes, unequal lengths, counts of zero and
 * below, and line breaks at the end or alone.
 */
#include "text/strings.h"

#include <gtest/gtest.h>

namespace keld::text {
namespace {

TEST(Strings, AsciiCaseLeavesOtherBytesAlone) {
  EXPECT_EQ(AsciiLower("Content-LENGTH: É\xC3\x89@[`"), "content-length: É\xC3\x89@[`");
  EXPECT_EQ(AsciiUpper("zip-élan{}"), "ZIP-éLAN{}");
  EXPECT_TRUE(EqualFoldASCII("Location:", "lOCATION:"));
  EXPECT_FALSE(EqualFoldASCII("ab", "abc"));
  EXPECT_FALSE(EqualFoldASCII("@", "`"));  // one bit apart, but no letters
  EXPECT_FALSE(EqualFoldASCII("é", "É"));
}

TEST(Strings, RepeatSplitAndJoin) {
  EXPECT_EQ(Repeat("─", 3), "───");
  EXPECT_EQ(Repeat("ab", 0), "");
  EXPECT_EQ(Repeat("ab", -2), "");
  struct Case {
    std::string_view text;
    std::vector<std::string_view> lines;
  };
  const Case cases[] = {
      {"", {""}}, {"a", {"a"}}, {"a\n", {"a", ""}}, {"a\n\nb", {"a", "", "b"}}, {"\n", {"", ""}}};
  for (const Case& c : cases) {
    EXPECT_EQ(SplitLines(c.text), c.lines) << c.text;
    // Joining the expected lines must give back the input, so one table tests both directions;
    // "a\n\nb" has to keep its empty middle line.
    EXPECT_EQ(JoinLines(std::vector<std::string>(c.lines.begin(), c.lines.end())), c.text);
  }
}

}  // namespace
}  // namespace keld::text
