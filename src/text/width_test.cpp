#include "text/width.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace keld::text {
namespace {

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
      {"a\xFF", 2},      // an invalid byte is shown as U+FFFD
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DisplayWidth(c.in), c.want) << c.in;
  }
}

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

// One table for the three cuts with a suffix: each row gives the same text and size to each
// unit, so a row shows where bytes, code points and columns part ways.
TEST(Cut, EachUnitWithASuffix) {
  struct Case {
    const char* name;
    std::string in;
    std::size_t n;
    std::string suffix;
    std::string bytes, code_points, columns;
  };
  const Case cases[] = {
      {"ascii fits", "hello", 5, "...", "hello", "hello", "hello"},
      {"ascii cut", "hello world", 8, "...", "hello...", "hello...", "hello..."},
      {"empty", "", 0, "..", "", "", ""},
      {"exactly the size", "abcd", 4, "…", "abcd", "abcd", "abcd"},
      {"one over", "abcde", 4, "..", "ab..", "ab..", "ab.."},
      // "é" is 2 bytes, 1 code point, 1 column.
      {"two-byte character", "héllo", 4, ".", "hé.", "hél.", "hél."},
      {"two-byte character fits", "héllo", 5, "..", "hé..", "héllo", "héllo"},
      // "日" is 3 bytes, 1 code point, 2 columns.
      {"wide", "日本語", 5, "…", "…", "日本語", "日本…"},
      {"wide split by the column", "日本語", 4, ".", "日.", "日本語", "日."},
      {"wide exactly", "日本", 4, "..", "..", "日本", "日本"},
      // "e" + U+0301 is 3 bytes, 2 code points, 1 column: the mark stays with its letter.
      {"combining mark", "e\xCC\x81xyz", 3, ".", "e.", "e\xCC\x81.", "e\xCC\x81x."},
      {"combining mark exactly", "ae\xCC\x81", 2, "", "ae", "ae", "ae\xCC\x81"},
      // Control characters: one byte and one code point, no column.
      {"control characters", "a\tb\x07c", 3, "", "a\tb", "a\tb", "a\tb\x07c"},
      {"escape sequence", "\x1b[1mbold\x1b[0m", 6, ".", "\x1b[1mb.", "\x1b[1mb.",
       "\x1b[1mbold\x1b[0m"},
      {"escape sequence cut", "\x1b[1mbold\x1b[0m", 3, ".", "\x1b[.", "\x1b[.", "\x1b[1mbo."},
      {"suffix longer than the size", "abcdef", 2, "...", "...", "...", "..."},
      {"suffix as long as the size", "abcdef", 3, "...", "...", "...", "..."},
      {"wide suffix", "abcdef", 3, "日", "日", "ab日", "a日"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CutBytes(c.in, c.n, c.suffix), c.bytes) << c.name;
    EXPECT_EQ(CutCodePoints(c.in, c.n, c.suffix), c.code_points) << c.name;
    EXPECT_EQ(CutColumns(c.in, static_cast<int>(c.n), c.suffix), c.columns) << c.name;
  }
}

TEST(Cut, PrefixesNeverSplitACharacter) {
  EXPECT_EQ(CutCodePoints("a😀b", 2), "a😀");
  EXPECT_EQ(CutCodePoints("ab", 0), "");
  EXPECT_EQ(CutCodePoints("a\xFF\xFE", 2), "a\xFF");  // an invalid byte counts as one
  EXPECT_EQ(CutColumns("a😀b", 2), "a");               // the emoji takes two columns
  EXPECT_EQ(CutColumns("e\xCC\x81", 0), "");
  EXPECT_EQ(CutColumns("\xCC\x81x", 0), "\xCC\x81");  // a leading mark takes no column
  EXPECT_EQ(CutColumns("abc", -1), "");
  EXPECT_EQ(CutColumns("\x1b[31", 1), "\x1b[");  // a broken sequence is a lone ESC
}

TEST(Pad, EachUnit) {
  struct Case {
    const char* name;
    std::string in;
    std::size_t n;
    std::string bytes, code_points, columns;
  };
  const Case cases[] = {
      {"ascii", "ab", 5, "ab   ", "ab   ", "ab   "},
      {"empty", "", 2, "  ", "  ", "  "},
      {"already as long", "abcdef", 3, "abcdef", "abcdef", "abcdef"},
      {"exactly", "abc", 3, "abc", "abc", "abc"},
      {"two-byte character", "é", 3, "é ", "é  ", "é  "},
      {"wide", "日本", 6, "日本", "日本    ", "日本  "},
      {"combining mark", "e\xCC\x81", 3, "e\xCC\x81", "e\xCC\x81 ", "e\xCC\x81  "},
      {"control character", "a\tb", 4, "a\tb ", "a\tb ", "a\tb  "},
      {"escape sequence", "\x1b[1mab\x1b[22m", 4, "\x1b[1mab\x1b[22m", "\x1b[1mab\x1b[22m",
       "\x1b[1mab\x1b[22m  "},
      {"zero", "ab", 0, "ab", "ab", "ab"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PadBytes(c.in, c.n), c.bytes) << c.name;
    EXPECT_EQ(PadCodePoints(c.in, c.n), c.code_points) << c.name;
    EXPECT_EQ(PadColumns(c.in, static_cast<int>(c.n)), c.columns) << c.name;
  }
  EXPECT_EQ(PadColumns("ab", -3), "ab");
}

// Moved from the dashboard's cells and the help pages, which now use the family.
TEST(PadColumns, PadsByColumnsNotBytes) {
  EXPECT_EQ(PadColumns("日本", 6), "日本  ");
  EXPECT_EQ(PadColumns("\x1b[1mab\x1b[22m", 4), "\x1b[1mab\x1b[22m  ");
  EXPECT_EQ(PadColumns("abcdef", 3), "abcdef");
}

TEST(CutBytes, KeepsTwoBytesLessAndDotsOnACharacterBoundary) {
  struct Case {
    std::string in;
    std::size_t column;
    std::string want;
  };
  const Case cases[] = {
      {"0123456789", 10, "0123456789"},
      {"0123456789a", 10, "01234567.."},
      {"", 10, ""},
      // The eighth byte would split "é" (bytes 7 and 8): the cut moves back before it.
      {"0123456é89", 10, "0123456.."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CutBytes(c.in, c.column, ".."), c.want) << c.in;
  }
}

TEST(PadCodePoints, CountsCharactersNotBytes) {
  EXPECT_EQ(PadCodePoints("ab", 4), "ab  ");
  EXPECT_EQ(PadCodePoints("é", 3), "é  ");
  EXPECT_EQ(PadCodePoints("toolong", 3), "toolong");
}

TEST(WrapColumns, BreaksByColumnsAndCutsPastTheLastLine) {
  struct Case {
    std::string in;
    int columns, max_lines;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"abcdef", 3, 5, {"abc", "def"}},
      {"abcdefg", 3, 5, {"abc", "def", "g"}},
      {"abc", 3, 5, {"abc"}},
      {"", 3, 5, {""}},
      {"abcdefghij", 3, 2, {"abc", "de…"}},          // cut, with a mark in the last column
      {"日本語です", 5, 5, {"日本", "語で", "す"}},  // two columns each, never split
      {"日本語です", 4, 2, {"日本", "語…"}},         // the mark replaces a whole character
      {"héllo wörld", 6, 5, {"héllo ", "wörld"}},    // columns, not bytes
      {"no width known", 0, 5, {"no width known"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WrapColumns(c.in, c.columns, c.max_lines), c.want) << c.in << " " << c.columns;
  }
}

}  // namespace
}  // namespace keld::text
