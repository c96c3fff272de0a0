#include "output/tabwriter.h"

#include <gtest/gtest.h>

#include "output/color.h"

namespace keld::output {
namespace {

std::string Layout(const std::string& in, bool terminal = false) {
  SetColorForTesting(false);
  StringStream s(terminal);
  TabWriter w(s, 0, 2, ' ');
  w.Write(in);
  w.Flush();
  return s.text();
}

TEST(TabWriter, Columns) {
  struct Case {
    const char* name;
    std::string in, want;
  };
  const Case cases[] = {
      {"aligned by the widest cell plus padding", "ID\tEMAIL\tEXPIRES\nabc123\tx@y.z\t2026\n",
       "ID      EMAIL  EXPIRES\nabc123  x@y.z  2026\n"},
      {"last cell is never padded", "a\tb\nlonger\tc\n", "a       b\nlonger  c\n"},
      {"no tabs, no change", "plain\nlines\n", "plain\nlines\n"},
      {"empty cells still take the width", "\tx\nab\ty\n", "    x\nab  y\n"},
      {"a line without the column ends the block", "a\tb\n\nlonger\tc\n", "a  b\n\nlonger  c\n"},
      {"nested blocks: third column only where lines have it", "a\tb\tc\naa\tbb\nx\tyyyy\tz\n",
       "a   b  c\naa  bb\nx   yyyy  z\n"},
      {"code points, not bytes", "é\tx\nab\ty\n", "é   x\nab  y\n"},
      {"escape codes count toward widths", "\x1b[2mID\tE\x1b[22m\nabcdefgh\tx\n",
       "\x1b[2mID    E\x1b[22m\nabcdefgh  x\n"},
      {"unterminated final line", "a\tb\nccc\td", "a    b\nccc  d"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Layout(c.in), c.want) << c.name;
  }
}

// A terminal shows no escape sequence, so the columns are measured without them: the dimmed
// header and a dimmed "-" do not push their columns out of line.
TEST(TabWriter, OnATerminalEscapesTakeNoWidth) {
  const std::string in = "\x1b[2mID\tLABEL\tEXPIRES\x1b[22m\nidn_1\t\x1b[2m-\x1b[22m\t2030\n";
  EXPECT_EQ(Layout(in, /*terminal=*/true),
            "\x1b[2mID     LABEL  EXPIRES\x1b[22m\nidn_1  \x1b[2m-\x1b[22m      2030\n");
  // Colour forced onto a pipe: the codes are ours, and measured the same way.
  SetColorForTesting(true);
  StringStream piped;
  TabWriter w(piped, 0, 2, ' ');
  w.Write(in);
  w.Flush();
  SetColorForTesting(false);
  EXPECT_EQ(piped.text(), Layout(in, /*terminal=*/true));
}

TEST(TabWriter, WritesInPiecesAndFlushesTwice) {
  StringStream s;
  TabWriter w(s, 0, 2, ' ');
  w.Write("na");
  w.Write("me\tva");
  w.Write("lue\nx\ty\n");
  w.Flush();
  w.Write("z\tw\n");
  w.Flush();
  EXPECT_EQ(s.text(), "name  value\nx     y\nz  w\n");
}

}  // namespace
}  // namespace keld::output
