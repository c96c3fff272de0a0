#include "tui/table.h"

#include <gtest/gtest.h>

#include "output/stream.h"
#include "tui/profile_fixture.h"

namespace keld::tui {
namespace {

using TableTest = ProfileTest;

std::vector<std::string> Lines(const std::string& s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < s.size()) {
    std::size_t nl = s.find('\n', start);
    out.push_back(s.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

std::string Rule(int n) {
  std::string r;
  for (int i = 0; i < n; ++i) {
    r += "─";
  }
  return r;
}

TEST(PadRight, CountsBytes) {
  EXPECT_EQ(padRight("ab", 5), "ab   ");
  EXPECT_EQ(padRight("é", 3), "é ");  // two bytes already
  EXPECT_EQ(padRight("abcdef", 3), "abcdef");
  EXPECT_EQ(padRight("", 2), "  ");
}

TEST_F(TableTest, NoHeadersNoTable) { EXPECT_EQ(RenderTable({}, {{"a", "b"}}), ""); }

TEST_F(TableTest, HeadersOnlyGiveHeaderAndRule) {
  EXPECT_EQ(RenderTable({"ID", "EMAIL"}, {}), "  ID  EMAIL\n  " + Rule(2) + "──" + Rule(5) + "\n");
}

TEST_F(TableTest, WidthsCapsAndCuts) {
  std::string s60(60, 'x');
  std::string s50(50, 'y');
  std::string twelve = "abcdefghijkl";
  std::string out = RenderTable({"ID", "NAME", "NOTE"}, {
                                                            {twelve, "n", s60},
                                                            {"1", "", s50},
                                                            {"2"},  // short row
                                                            {"3", "m", "z", "extra cell ignored"},
                                                        });
  std::vector<std::string> want = {
      "  ID            NAME  NOTE" + std::string(46, ' '),
      "  " + Rule(12) + "──" + Rule(4) + "──" + Rule(50),
      "  abcdefghijkl  n     " + std::string(47, 'x') + "...",
      "  1                   " + s50,
      "  2                   " + std::string(50, ' '),
      "  3             m     z" + std::string(49, ' '),
  };
  EXPECT_EQ(Lines(out), want);
  EXPECT_TRUE(out.ends_with("\n"));
}

TEST_F(TableTest, LongTitleStaysWholeAndCellsBelowAreCapped) {
  std::string title(55, 'T');
  std::string out = RenderTable({title, "B"}, {{"short", "b"}});
  std::vector<std::string> lines = Lines(out);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "  " + title + "  B");
  EXPECT_EQ(lines[1], "  " + Rule(50) + "──" + Rule(1));
  EXPECT_EQ(lines[2], "  short" + std::string(45, ' ') + "  b");
}

TEST_F(TableTest, CutNeverSplitsACharacter) {
  // 46 ASCII bytes, then a 3-byte character straddling byte 47: the cut moves back to 46.
  std::string cell = std::string(46, 'a') + "日本語日本語";
  std::string out = RenderTable({"X"}, {{cell}});
  EXPECT_EQ(Lines(out)[2], "  " + std::string(46, 'a') + "... ");
}

TEST_F(TableTest, WidthsCountBytesNotCells) {
  // "é" is two bytes: as wide as "ab" to the table, so the next column starts one cell earlier.
  std::string out = RenderTable({"A", "B"}, {{"é", "1"}, {"ab", "2"}});
  std::vector<std::string> lines = Lines(out);
  EXPECT_EQ(lines[2], "  é  1");
  EXPECT_EQ(lines[3], "  ab  2");
}

// On a terminal a cell is measured in the form it is shown: a line feed is "^J" and a lone ESC
// "^[", two cells each, and no cell can split its row. A pipe gets the cells as they are.
TEST_F(TableTest, OnATerminalCellsAreOneLineAndMeasuredAsShown) {
  output::StringStream terminal(/*terminal=*/true);
  output::SetStreams(&terminal, &terminal);
  std::string out = RenderTable({"LABEL", "N"}, {{"a\nb\x1b]0;t\x07", "1"}, {"ab", "2"}});
  output::SetStreams(nullptr, nullptr);
  EXPECT_EQ(Lines(out),
            (std::vector<std::string>{"  LABEL         N", "  " + Rule(12) + "──" + Rule(1),
                                      "  a^Jb^[]0;t^G  1", "  ab            2"}));
  EXPECT_EQ(Lines(RenderTable({"L"}, {{"a\nb"}}))[2], "  a");  // a pipe: the bytes as they are
}

TEST_F(TableTest, LooksAlternateByRow) {
  UseProfile(style::Profile::kTrueColor);
  const std::string accent_bold = "\x1b[1;38;2;139;92;246m";
  const std::string muted = "\x1b[38;2;161;161;170m";
  const std::string text = "\x1b[38;2;228;228;231m";
  const std::string reset = "\x1b[0m";
  std::string out = RenderTable({"ID", "N"}, {{"a", "1"}, {"b", "2"}, {"c", "3"}});
  std::vector<std::string> want = {
      "  " + accent_bold + "ID" + reset + "  " + accent_bold + "N" + reset,
      "  " + muted + Rule(2) + "──" + Rule(1) + reset,
      "  " + text + "a " + reset + "  " + text + "1" + reset,
      "  " + muted + "b " + reset + "  " + muted + "2" + reset,
      "  " + text + "c " + reset + "  " + text + "3" + reset,
  };
  EXPECT_EQ(Lines(out), want);
}

}  // namespace
}  // namespace keld::tui
