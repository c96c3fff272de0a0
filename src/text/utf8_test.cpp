#include "text/utf8.h"

#include <gtest/gtest.h>

namespace keld::text {
namespace {

TEST(CutBytes, NeverSplitsACharacter) {
  struct Case {
    std::string in;
    std::size_t limit;
    std::string want;
  };
  const Case cases[] = {
      {"hello", 10, "hello"},
      {"hello", 5, "hello"},
      {"hello", 3, "hel"},
      {"", 0, ""},
      {"héllo", 2, "h"},  // é is 2 bytes at offsets 1-2
      {"héllo", 3, "hé"},
      {"日本語", 4, "日"},  // 3-byte characters
      {"日本語", 6, "日本"},
      {"日本語", 2, ""},
      {"a😀b", 4, "a"},  // 4-byte emoji at offsets 1-4
      {"a😀b", 5, "a😀"},
      {"\x80\x80\x80", 2, "\x80\x80"},  // invalid input still cut at the byte limit
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CutBytes(c.in, c.limit), c.want) << c.in << " @" << c.limit;
  }
}

TEST(DisplayWidth, CountsColumns) {
  struct Case {
    std::string in;
    int want;
  };
  const Case cases[] = {
      {"", 0},
      {"abc", 3},
      {"\x1b[31mred\x1b[0m", 3},
      {"\x1b[38;2;139;92;246mx\x1b[0m", 1},
      {"日本", 4},
      {"e\xCC\x81", 1},  // e + combining acute
      {"✓ ok", 4},
      {"😀", 2},
      {"tab\there", 7},  // control characters take no column of their own
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DisplayWidth(c.in), c.want) << c.in;
  }
}

TEST(PadToWidth, PadsByColumnsNotBytes) {
  EXPECT_EQ(PadToWidth("日本", 6), "日本  ");
  EXPECT_EQ(PadToWidth("\x1b[1mab\x1b[22m", 4), "\x1b[1mab\x1b[22m  ");
  EXPECT_EQ(PadToWidth("abcdef", 3), "abcdef");
}

TEST(UTF8, ValidityAndRoundTrip) {
  EXPECT_TRUE(IsValidUTF8("plain ascii"));
  EXPECT_TRUE(IsValidUTF8("日本語 😀"));
  EXPECT_FALSE(IsValidUTF8("\xC0\xAF"));      // overlong '/'
  EXPECT_FALSE(IsValidUTF8("\xED\xA0\x80"));  // surrogate
  EXPECT_FALSE(IsValidUTF8("abc\xE6\x97"));   // truncated
  std::string out;
  for (char32_t cp : {U'a', U'é', U'語', U'😀'}) {
    AppendUTF8(out, cp);
  }
  EXPECT_EQ(out, "aé語😀");
  Decoded d = DecodeAt(out, 3);
  EXPECT_TRUE(d.valid);
  EXPECT_EQ(d.cp, U'語');
  EXPECT_EQ(d.len, 3);
}

}  // namespace
}  // namespace keld::text
