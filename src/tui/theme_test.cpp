/*
 * Pins the text the block renderers produce, colour sequences included, and the geometry of card
 * frames. Tests that expect colours select the true-colour profile through the fixture first,
 * since the same renderers give bare text under kNone. The width tests count terminal cells
 * instead of bytes, both in the returned string and in what a terminal stream holds after writing
 * it. Expected widths follow from CardStyle: its padding adds four cells to the widest content
 * line and the borders two more.
 */
#include "tui/theme.h"

#include <gtest/gtest.h>

#include "output/stream.h"
#include "text/strings.h"
#include "text/width.h"
#include "tui/profile_fixture.h"

namespace keld::tui {
namespace {

using ThemeTest = ProfileTest;

const std::string kMuted = "\x1b[38;2;161;161;170m";
const std::string kReset = "\x1b[0m";

TEST_F(ThemeTest, KVPadsLabelsToFourteenCharacters) {
  UseProfile(style::Profile::kTrueColor);
  // The 12 blanks that fill "ID" up to 14 lie inside the coloured run, so the reset comes after
  // the padding.
  EXPECT_EQ(RenderKV("ID", "abc"), "  " + kMuted + "ID            " + kReset + "abc");
  // A label of 16 characters is neither cut nor followed by a blank; the value starts right after
  // it.
  EXPECT_EQ(RenderKV("Sixteen-chars-xx", "v"), "  " + kMuted + "Sixteen-chars-xx" + kReset + "v");
  UseProfile(style::Profile::kNone);
  // Characters, not bytes: "Geburtsdatum ä" style labels still line up.
  EXPECT_EQ(RenderKV("Größe", "1"), "  Größe         1");
  EXPECT_EQ(RenderKV("Expires", "\x1b[1mx\x1b[22m"), "  Expires       \x1b[1mx\x1b[22m");
}

TEST_F(ThemeTest, KVBlockJoinsLinesWithoutATrailingLineEnd) {
  EXPECT_EQ(RenderKVBlock({}), "");
  EXPECT_EQ(RenderKVBlock({{"Email", "a@b"}}), RenderKV("Email", "a@b"));
  EXPECT_EQ(RenderKVBlock({{"Email", "a@b"}, {"Label", "x"}}),
            "  Email         a@b\n  Label         x");
}

TEST_F(ThemeTest, SuccessAndWarnMarks) {
  UseProfile(style::Profile::kTrueColor);
  EXPECT_EQ(RenderSuccess("Identity created"),
            "\x1b[1;38;2;34;197;94m✓" + kReset + " Identity created");
  EXPECT_EQ(RenderWarn("No message returned"),
            "\x1b[1;38;2;234;179;8m!" + kReset + " No message returned");
  UseProfile(style::Profile::kNone);
  EXPECT_EQ(RenderSuccess("ok"), "✓ ok");
}

TEST_F(ThemeTest, CardFramesTitleAndBody) {
  // The body line is 2 + 14 + 16 = 32 cells, because the two wide characters take two cells each;
  // with two cells of padding on either side the border is 36 long.
  std::string card = RenderCard("Identity", RenderKVBlock({{"Email", "日本@example.com"}}));
  std::string want =
      "╭────────────────────────────────────╮\n"
      "│                                    │\n"
      "│  Identity                          │\n"
      "│                                    │\n"
      "│    Email         日本@example.com  │\n"
      "│                                    │\n"
      "╰────────────────────────────────────╯";
  EXPECT_EQ(card, want);
}

TEST_F(ThemeTest, CardLinesAreAllAsWideAsTheWidest) {
  struct Case {
    const char* title;
    const char* body;
    int inner;  // widest of title and body lines, plus four
  };
  const Case cases[] = {
      {"T", "", 5},
      {"Persona", "  Name          李小龍", 26},  // wide characters count two cells
      {"Café", "e\xCC\x81", 8},                   // combining mark counts none
      {"A much longer title than body", "x", 33},
  };
  for (auto profile : {style::Profile::kNone, style::Profile::kTrueColor}) {
    UseProfile(profile);
    for (const auto& c : cases) {
      std::string card = RenderCard(c.title, c.body);
      std::size_t start = 0;
      int lines = 0;
      while (start <= card.size()) {
        std::size_t nl = card.find('\n', start);
        std::string_view line(card.data() + start,
                              (nl == std::string::npos ? card.size() : nl) - start);
        // The side borders add one cell each, so the title "T" gives 1 + 4 + 2 = 7.
        EXPECT_EQ(text::DisplayWidth(line), c.inner + 2) << c.title << " line " << lines;
        ++lines;
        if (nl == std::string::npos) {
          break;
        }
        start = nl + 1;
      }
      // Border, padding, title, blank, body lines, padding, border.
      EXPECT_EQ(lines, 7) << c.title;
    }
  }
}

// On a terminal, what is drawn is the filtered text (ESC shows as "^[", a line feed as "^J"), so
// the frame must be measured on that: every line of the card as written is equally wide.
TEST_F(ThemeTest, CardOnATerminalIsMeasuredAsShown) {
  // Colour sequences, which the card lets through, mixed with a title-setting sequence and a BEL,
  // which must come out in caret form.
  const std::string hostile = "esc\x1b[31mRED\x1b[0m\x1b]0;pwned\x07";
  for (auto profile : {style::Profile::kNone, style::Profile::kTrueColor}) {
    UseProfile(profile);
    output::StringStream terminal(/*terminal=*/true);
    // The terminal stream must be in place before RenderCard runs, because the one-line form
    // depends on standard output.
    output::SetStreams(&terminal, &terminal);
    terminal.Write(RenderCard("Identity\tx", RenderKVBlock({{"Label", hostile},
                                                            {"Subject", "a\n  Value  999"},
                                                            {"Email", AccentStyle.Render("e")}})));
    // The installed pointers refer to a local stream and a failing ASSERT_EQ leaves the test at
    // once, so they are replaced before the checks.
    output::SetStreams(nullptr, nullptr);
    std::vector<std::string_view> lines = text::SplitLines(terminal.text());
    // Six frame and title lines plus three pairs; a line feed let through from "Subject" would
    // make ten.
    ASSERT_EQ(lines.size(), 9u) << terminal.text();  // no value broke its row
    for (std::string_view line : lines) {
      EXPECT_EQ(text::DisplayWidth(line), text::DisplayWidth(lines[0])) << line;
    }
    EXPECT_NE(terminal.text().find("esc\x1b[31mRED\x1b[0m^[]0;pwned^G"), std::string::npos);
    EXPECT_NE(terminal.text().find("Identity^Ix"), std::string::npos);
  }
}

TEST_F(ThemeTest, EmptyBodyStillFramesThreeLines) {
  // An empty body still counts as one line below the title and the blank line.
  EXPECT_EQ(RenderCard("Hi", ""),
            "╭──────╮\n"
            "│      │\n"
            "│  Hi  │\n"
            "│      │\n"
            "│      │\n"
            "│      │\n"
            "╰──────╯");
}

TEST_F(ThemeTest, StylesCarryTheirPaletteColours) {
  UseProfile(style::Profile::kTrueColor);
  EXPECT_EQ(TitleStyle.Render("t"), "\x1b[1;38;2;139;92;246mt" + kReset);
  EXPECT_EQ(AccentStyle.Render("a"), "\x1b[38;2;139;92;246ma" + kReset);
  EXPECT_EQ(ErrorStyle.Render("expired"), "\x1b[1;38;2;239;68;68mexpired" + kReset);
  // The padding lies outside the coloured run, one plain blank on either side.
  EXPECT_EQ(FooterStyle.Render("q quit"), " " + kMuted + "q quit" + kReset + " ");
  EXPECT_EQ(CardStyle.Render("x").substr(0, 16), "\x1b[38;2;46;46;53m");
}

}  // namespace
}  // namespace keld::tui
