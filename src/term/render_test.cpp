/*
 * Checks the renderer in two ways: by comparing the exact bytes it returns, and by feeding them to
 * a VirtualScreen and comparing the text left there. The byte checks pin the sequences, while the
 * screen checks show that frames of different heights leave no remains of each other.
 */
#include "term/render.h"

#include <gtest/gtest.h>

#include "support/virtual_screen.h"

namespace keld::term {
namespace {

using testing::VirtualScreen;

TEST(FitToWidth, CutsCellsAndKeepsEscapes) {
  struct Case {
    std::string line;
    int width;
    std::string want;
  };
  const Case cases[] = {
      {"hello", 10, "hello"},
      {"hello", 3, "hel"},
      {"\x1b[31mhello\x1b[0m", 2, "\x1b[31mhe\x1b[0m"},  // the reset still comes
      {"日本語", 5, "日本"},                             // a wide character does not half-fit
      {"e\xCC\x81xyz", 2, "e\xCC\x81x"},                 // the combining mark stays with its letter
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FitToWidth(c.line, c.width), c.want) << c.line;
  }
}

TEST(Renderer, InlineFramesRewriteTheirOwnLines) {
  Renderer r(Screen::kInline);
  EXPECT_EQ(r.Start(), "\x1b[?25l");
  // The final "\n" makes a third, empty line, which gets its own erase. Width and height 0 switch
  // both limits off.
  EXPECT_EQ(r.Frame("a\nb\n", 0, 0), "\ra\x1b[K\r\nb\x1b[K\r\n\x1b[K");
  // Three lines on screen: go up two, rewrite, and clear what the shorter frame leaves.
  EXPECT_EQ(r.Frame("c", 0, 0), "\x1b[2A\rc\x1b[K\x1b[J");
  EXPECT_EQ(r.Stop(), "\r\n\x1b[?25h") << "a last line with text gets a fresh line below";
}

TEST(Renderer, InlineScreenShowsOnlyTheLastFrame) {
  struct Case {
    const char* name;
    std::vector<std::string> frames;
    std::string want;  // the screen after Stop, under the line "$ prompt"
  };
  // In the first case the frames have 2, 4 and 2 lines: the last one climbs 3 rows, rewrites 2 and
  // clears the rest. It ends on an empty line, so Stop adds no line break; the third case ends in
  // "z" and gets one.
  const Case cases[] = {
      {"grows and shrinks", {"one\n", "one\ntwo\nthree\n", "done\n"}, "$ prompt\ndone"},
      {"ends empty", {"spinning\n", ""}, "$ prompt"},
      {"without a final line end", {"x", "y\nz"}, "$ prompt\ny\nz"},
  };
  for (const auto& c : cases) {
    Renderer r(Screen::kInline);
    VirtualScreen screen;
    screen.Feed("$ prompt\r\n");
    screen.Feed(r.Start());
    for (const auto& f : c.frames) {
      screen.Feed(r.Frame(f, 0, 0));
    }
    screen.Feed(r.Stop());
    EXPECT_EQ(screen.Text(), c.want) << c.name;
    EXPECT_EQ(screen.col(), 0) << c.name << ": later output starts on a line of its own";
    EXPECT_TRUE(screen.cursor_visible()) << c.name;
  }
}

TEST(Renderer, LimitsLinesToTheScreen) {
  Renderer r(Screen::kInline);
  VirtualScreen screen;
  // Height 2 keeps the last two of the 4 lines; no line exceeds the width of 3.
  screen.Feed(r.Frame("1\n2\n3\n4", 3, 2));
  EXPECT_EQ(screen.Text(), "3\n4");
  Renderer wide(Screen::kInline);
  VirtualScreen s2;
  s2.Feed(wide.Frame("abcdef", 4, 0));
  EXPECT_EQ(s2.Text(), "abcd");
}

TEST(Renderer, AlternateScreenLeavesTheMainScreenAlone) {
  Renderer r(Screen::kAlternate);
  VirtualScreen screen;
  screen.Feed("$ prompt\r\n");
  screen.Feed(r.Start());
  EXPECT_TRUE(screen.alternate());
  screen.Feed(r.Frame("header\nbody", 0, 0));
  // This frame is one line shorter, so "body" vanishes only through the clear that follows the
  // rewritten header.
  screen.Feed(r.Frame("header", 0, 0));
  EXPECT_EQ(screen.AlternateText(), "header");
  screen.Feed(r.Stop());
  EXPECT_FALSE(screen.alternate());
  EXPECT_EQ(screen.Text(), "$ prompt");
  EXPECT_TRUE(screen.cursor_visible());
}

}  // namespace
}  // namespace keld::term
