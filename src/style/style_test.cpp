/*
 * Checks Style::Render against expected strings in which escapes and fill blanks count. Each call
 * passes its profile, so the process-wide one plays no part. The tests go from one line in
 * different profiles to rectangles, frames, cell widths, partial borders and padding.
 */
#include "style/style.h"

#include <gtest/gtest.h>

#include <string>

#include "text/width.h"

namespace keld::style {
namespace {

constexpr Style kAccent = Style().Foreground("#8b5cf6").Bold(true);
constexpr Style kCard =
    Style().WithBorder(kRoundedBorder).BorderForeground("#2e2e35").Padding(1, 2);

TEST(StyleRender, SingleLineAttributesPerProfile) {
  struct Case {
    Style style;
    Profile profile;
    std::string want;
  };
  const Case cases[] = {
      {kAccent, Profile::kTrueColor, "\x1b[1;38;2;139;92;246mhi\x1b[0m"},
      {kAccent, Profile::kAnsi256, "\x1b[1;38;5;99mhi\x1b[0m"},
      {kAccent, Profile::kAnsi16, "\x1b[1;94mhi\x1b[0m"},
      {kAccent, Profile::kNone, "hi"},                      // no profile: not even bold
      {kAccent, Profile::kAttributes, "\x1b[1mhi\x1b[0m"},  // no colour, bold stays
      {Style().Foreground("#8b5cf6").Underline(true), Profile::kAttributes, "\x1b[4mhi\x1b[0m"},
      {Style().Foreground("#8b5cf6"), Profile::kAttributes, "hi"},
      {Style().CrossedOut(true), Profile::kAttributes, "\x1b[9mhi\x1b[0m"},
      {Style().Bold(true).CrossedOut(true), Profile::kAnsi16, "\x1b[1;9mhi\x1b[0m"},
      {Style().CrossedOut(true), Profile::kNone, "hi"},
      {Style().Underline(true), Profile::kAnsi16, "\x1b[4mhi\x1b[0m"},
      {Style(), Profile::kTrueColor, "hi"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.style.Render("hi", c.profile), c.want);
  }
  EXPECT_EQ(kAccent.Render("", Profile::kTrueColor), "") << "nothing to colour";
  // A frame has no colour without one, but its shape stays.
  EXPECT_EQ(kCard.Render("x", Profile::kAttributes), kCard.Render("x", Profile::kNone));
}

TEST(StyleRender, SeveralLinesBecomeARectangle) {
  // The fill blanks stay outside each line's styled run; empty lines carry no escapes.
  Style s = Style().Foreground("#ff0000");
  // Widths 1, 0 and 3 give fills of 2, 3 and 0 blanks.
  EXPECT_EQ(s.Render("a\n\nccc", Profile::kAnsi256),
            "\x1b[38;5;196ma\x1b[0m  \n   \n\x1b[38;5;196mccc\x1b[0m");
  // The first line has two characters but four cells, so x gets three blanks.
  EXPECT_EQ(Style().Render("日本\nx", Profile::kNone), "日本\nx   ");
}

TEST(StyleRender, RoundedCardPadsAndFrames) {
  std::string want =
      "╭────────╮\n"
      "│        │\n"
      "│  ab    │\n"
      "│  日本  │\n"
      "│        │\n"
      "╰────────╯";
  // The widest line has 4 cells, so the inside is 2 + 4 + 2 = 8 wide; ab gets 4 - 2 + 2 = 4 blanks
  // on its right.
  EXPECT_EQ(kCard.Render("ab\n日本", Profile::kNone), want);
  // With colour the frame pieces are coloured and the width is unchanged.
  std::string coloured = kCard.Render("ab\n日本", Profile::kTrueColor);
  EXPECT_TRUE(coloured.starts_with("\x1b[38;2;46;46;53m╭────────╮\x1b[0m\n")) << coloured;
  EXPECT_EQ(text::DisplayWidth(coloured.substr(0, coloured.find('\n'))), 10);
}

TEST(StyleRender, WidthCountsCellsNotBytes) {
  // A combining mark takes no cell, an escape sequence none, a wide character two.
  std::string out =
      Style().WithBorder(kRoundedBorder).Render("e\xCC\x81\n\x1b[31mred\x1b[0m\n😀", Profile::kNone);
  std::string want =
      "╭───╮\n"
      "│e\xCC\x81  │\n"
      "│\x1b[31mred\x1b[0m│\n"
      "│😀 │\n"
      "╰───╯";
  // The lines measure 1, 3 and 2 cells, which leaves fills of 2, 0 and 1.
  EXPECT_EQ(out, want);
}

TEST(StyleRender, SomeSidesOnly) {
  // The values stand for top, right, bottom and left, in that order.
  Style left_only = Style().WithBorder(kRoundedBorder, Sides{false, false, false, true});
  EXPECT_EQ(left_only.Render("a\nbb", Profile::kNone), "│a \n│bb");
  Style top_bottom = Style().WithBorder(kRoundedBorder, Sides{true, false, true, false});
  // With both vertical sides off the corners go too, so each edge is just the two cells of the
  // text.
  EXPECT_EQ(top_bottom.Render("ab", Profile::kNone), "──\nab\n──");
}

TEST(StyleRender, PaddingAloneAndTabs) {
  EXPECT_EQ(Style().Padding(0, 1).Render("x", Profile::kNone), " x ");
  // The added row is as wide as the text, one blank; padding alone is enough to bypass the
  // single-line shortcut.
  EXPECT_EQ(Style().Padding(1, 0, 0, 0).Render("x", Profile::kNone), " \nx");
  // The tab becomes four blanks: 1 + 4 + 1 = 6 cells inside the frame.
  EXPECT_EQ(Style().WithBorder(kRoundedBorder).Render("a\tb", Profile::kNone),
            "╭──────╮\n│a    b│\n╰──────╯");
}

}  // namespace
}  // namespace keld::style
