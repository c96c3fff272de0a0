/*
 * Checks the Markdown renderer from two sides. Tables of cases compare uncoloured output byte for
 * byte, while pathological and random documents, for which no expected text is written, go through
 * CheckInvariants, which renders each one without colour and in 256 colours and compares the two.
 * The colour profile is shared by the whole process: the fixture sets it to none before a test,
 * and a test that wants colour has to call UseProfile before it renders. The case tables also
 * serve as the starting documents that the fuzz test mutates.
 */
#include "tui/markdown.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "style/color.h"
#include "style/style.h"
#include "text/strings.h"
#include "text/utf8.h"
#include "text/width.h"
#include "tui/profile_fixture.h"
#include "tui/theme.h"

namespace keld::tui {
namespace {

using style::Profile;

// The input in a readable form for failure messages: controls and non-ASCII bytes as \xNN.
std::string Escaped(std::string_view s, std::size_t limit = 400) {
  std::string out;
  // The limit counts input bytes, so the result can be up to four times as long when they are all
  // escaped.
  for (std::size_t i = 0; i < s.size() && i < limit; ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    // The backslash is escaped as well, so the four characters \x1B typed in an input can't be
    // mistaken for a real escape byte.
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    }
  }
  if (s.size() > limit) {
    out += "... (" + std::to_string(s.size()) + " bytes)";
  }
  return out;
}

// Splits s at line feeds and leaves them out. A final line feed adds no empty last line, but blank
// lines inside are kept: "a\n\nb\n" gives "a", "" and "b". The results are views into s, so s has
// to outlive them.
std::vector<std::string_view> Lines(std::string_view s) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < s.size()) {
    std::size_t nl = s.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(s.substr(start));
      break;
    }
    lines.push_back(s.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

// s without SGR sequences; sets *only_sgr to false when an escape starts anything else.
std::string StripSGR(std::string_view s, bool* only_sgr) {
  // The flag is only ever lowered here, so the caller has to set it to true first.
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\x1b') {
      out += s[i];
      continue;
    }
    // j looks ahead while i stays on the escape byte. i moves only once the closing 'm' is found,
    // and the loop's own increment then steps past that 'm'.
    std::size_t j = i + 1;
    if (j < s.size() && s[j] == '[') {
      ++j;
      // Parameters may be digits and semicolons only, so a private sequence such as "\x1b[?25l"
      // stops at the '?' and counts as something other than SGR.
      while (j < s.size() && ((s[j] >= '0' && s[j] <= '9') || s[j] == ';')) {
        ++j;
      }
      if (j < s.size() && s[j] == 'm') {
        i = j;
        continue;
      }
    }
    *only_sgr = false;
    // The escape byte is kept and the scan goes on right after it, so the remainder of the
    // sequence is copied as ordinary text.
    out += s[i];
  }
  return out;
}

class MarkdownTest : public ProfileTest {
 protected:
  // Renders in whatever profile is in force. An error is recorded without ending the test, and the
  // empty string returned then fails the caller's comparison too, unless empty output was
  // expected.
  std::string Render(std::string_view md, int width = kMarkdownWidth) {
    Result<std::string> r = RenderMarkdown(md, width);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text());
    return r.value_or("");
  }

  // The properties every rendering has, whatever the input: it succeeds; it is valid UTF-8; in
  // no colour it holds no escape or control character but line feeds; in colour every escape is
  // an SGR sequence and without them the text is the uncoloured one; lines end with "\n"; and
  // every line fits the width, except the lines of code blocks (which carry the code colour).
  void CheckInvariants(std::string_view md, int width) {
    // The trace is added to each failure below, which is how a random document that breaks a rule
    // can be read from the test log.
    SCOPED_TRACE("width " + std::to_string(width) + ", input: " + Escaped(md));
    UseProfile(Profile::kNone);
    Result<std::string> plain = RenderMarkdown(md, width);
    UseProfile(Profile::kAnsi256);
    Result<std::string> colour = RenderMarkdown(md, width);
    // Restored before the first assertion, because a failing ASSERT returns from this function at
    // once and would leave the process in colour.
    UseProfile(Profile::kNone);
    // The lines below dereference both results, so these have to be ASSERTs and not EXPECTs.
    ASSERT_TRUE(plain.has_value()) << plain.error().text();
    ASSERT_TRUE(colour.has_value()) << colour.error().text();

    ASSERT_TRUE(text::IsValidUTF8(*plain)) << Escaped(*plain);
    // C0 controls but the line feed, DEL, and C1 controls (U+0080-U+009F, "\xC2\x80"-"\xC2\x9F").
    const std::string& p = *plain;
    std::size_t bad = 0;
    for (; bad < p.size(); ++bad) {
      auto c = static_cast<unsigned char>(p[bad]);
      // Zero stands in after the last byte and can't match the C1 range. As the text is already
      // known to be valid UTF-8, a 0xC2 is always a lead byte, so looking at two bytes is enough
      // to recognise a C1 control.
      auto next = bad + 1 < p.size() ? static_cast<unsigned char>(p[bad + 1]) : 0;
      if ((c < 0x20 && c != '\n') || c == 0x7F || (c == 0xC2 && next >= 0x80 && next <= 0x9F)) {
        break;
      }
    }
    // The loop leaves bad at the size when it found nothing, otherwise at the first offending
    // byte.
    ASSERT_EQ(bad, p.size()) << "control at byte " << bad << " of " << Escaped(p);
    ASSERT_TRUE(plain->empty() || plain->back() == '\n') << Escaped(*plain);

    bool only_sgr = true;
    std::string stripped = StripSGR(*colour, &only_sgr);
    ASSERT_TRUE(only_sgr) << Escaped(*colour);
    // Equality with the plain text means that colour may not move a line break or change the width
    // of anything.
    ASSERT_EQ(stripped, *plain);

    // Renders one letter and keeps what comes before it, which is the exact opening sequence of
    // the code colour. The uncoloured text has no mark for code blocks, so the coloured twin of a
    // line has to tell.
    std::string code_colour =
        style::Style().Foreground(ColorWarning).Render("x", Profile::kAnsi256);
    code_colour = code_colour.substr(0, code_colour.find('x'));
    std::vector<std::string_view> plain_lines = Lines(*plain);
    std::vector<std::string_view> colour_lines = Lines(*colour);
    // The loop below uses one index for both lists.
    ASSERT_EQ(plain_lines.size(), colour_lines.size());
    // Widths under the minimum are treated as the minimum: the cases with widths 0 and -7 expect
    // the same lines as width 20. Without the max, those widths would fail on ordinary text.
    int limit = std::max(width, kMarkdownMinWidth);
    for (std::size_t i = 0; i < plain_lines.size(); ++i) {
      if (text::DisplayWidth(plain_lines[i]) > limit) {
        ASSERT_NE(colour_lines[i].find(code_colour), std::string_view::npos)
            << "line wider than " << limit << ": " << Escaped(plain_lines[i]);
      }
    }
  }
};

// One input with its exact expected output. The name becomes part of the test's name, so it may
// hold only letters, digits and underscores and must be unique within its table. The input is a
// std::string because a plain C string would end at the NUL byte that one case contains.
struct Case {
  const char* name;
  std::string input;
  int width;
  std::string want;
};

// GoogleTest finds this overload through the namespace of Case; without it, a failure would print
// the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Serves both Case and Pathology, since it needs nothing but a field called name.
template <class T>
std::string ParamName(const ::testing::TestParamInfo<T>& p) {
  return p.param.name;
}

class MarkdownCaseTest : public MarkdownTest, public ::testing::WithParamInterface<Case> {};

// SetUp has already chosen the profile without colour, so the expected strings hold no escapes.
TEST_P(MarkdownCaseTest, RendersWithoutColour) {
  const Case& c = GetParam();
  EXPECT_EQ(Render(c.input, c.width), c.want) << "input: " << Escaped(c.input);
}

// The width includes a left margin of two spaces. At width 20 that leaves 18 cells: the long word
// breaks after its 18th letter, "r", and the Japanese text after nine characters of two cells
// each. Code blocks are set in by four spaces and run past the width instead of wrapping. Blocks
// are separated by one blank line, and no blank line follows the last one.
const Case kBlocks[] = {
    {"empty", "", 80, ""},
    {"blank_only", "\n\n  \n", 80, ""},
    {"paragraph_wraps_by_words", "The quick brown fox jumps over the lazy dog", 20,
     "  The quick brown\n  fox jumps over the\n  lazy dog\n"},
    {"zero_width_is_minimum", "The quick brown fox jumps over the lazy dog", 0,
     "  The quick brown\n  fox jumps over the\n  lazy dog\n"},
    {"negative_width_is_minimum", "The quick brown fox jumps over the lazy dog", -7,
     "  The quick brown\n  fox jumps over the\n  lazy dog\n"},
    {"paragraphs_separated", "one\n\ntwo", 80, "  one\n\n  two\n"},
    {"long_word_is_broken", "see abcdefghijklmnopqrstuvwxyz", 20,
     "  see\n  abcdefghijklmnopqr\n  stuvwxyz\n"},
    {"wide_characters_count_two", "日本語のテキストです", 20, "  日本語のテキストで\n  す\n"},
    {"combining_marks_count_zero", "cafe\xCC\x81 cafe\xCC\x81 cafe\xCC\x81 cafe\xCC\x81", 20,
     "  cafe\xCC\x81 cafe\xCC\x81 cafe\xCC\x81\n  cafe\xCC\x81\n"},
    {"soft_break_is_space_hard_break_is_line", "one\ntwo  \nthree\\\nfour", 80,
     "  one two\n  three\n  four\n"},
    {"inline_styles_keep_text", "**bold** *em* _em_ ~~gone~~ ~one~ `code`", 80,
     "  bold em em gone one code\n"},
    {"strikethrough_adds_no_markers", "1~2~3", 80, "  123\n"},
    {"headings_show_level", "# One\n\n###### Six\n\nSetext\n======", 80,
     "  # One\n\n  ###### Six\n\n  # Setext\n"},
    {"heading_wraps_with_hanging_indent", "## Heading text that wraps nicely", 20,
     "  ## Heading text\n     that wraps\n     nicely\n"},
    {"quote_has_bar", "> quoted text\n>\n> second", 80, "  │ quoted text\n  │\n  │ second\n"},
    {"quote_wraps_inside_bar", "> a quote that is long enough to wrap", 20,
     "  │ a quote that is\n  │ long enough to\n  │ wrap\n"},
    {"nested_quote", "> a\n>> b", 80, "  │ a\n  │\n  │ │ b\n"},
    {"empty_quote_shows_bar", ">", 80, "  │\n"},
    {"thematic_break_fills_width", "a\n\n---\n\nb", 20, "  a\n\n  ──────────────────\n\n  b\n"},
    {"code_block_indented_tabs_expanded", "```go\nif x {\n\treturn\n}\n```", 80,
     "    if x {\n        return\n    }\n"},
    {"code_block_not_wrapped", "```\n0123456789 0123456789 0123456789\n```", 20,
     "    0123456789 0123456789 0123456789\n"},
    {"code_block_keeps_blank_lines", "    a\n\n    b", 80, "    a\n\n    b\n"},
    {"html_block_is_text", "<div>\n*not emphasis*\n</div>", 80,
     "  <div>\n  *not emphasis*\n  </div>\n"},
    {"inline_html_is_text", "a <b>bold</b> <!-- c -->", 80, "  a <b>bold</b> <!-- c -->\n"},
};
INSTANTIATE_TEST_SUITE_P(Blocks, MarkdownCaseTest, ::testing::ValuesIn(kBlocks), ParamName<Case>);

// Bullets go through three signs by depth and start again, so the fourth level has the first sign.
// Numbers are padded to the widest in the list: next to "10." the "8." gets one extra space.
// Wrapped lines and further paragraphs align with the item's text and not with its marker.
const Case kLists[] = {
    {"bullets_by_level", "- one\n- two\n  - nested\n    - deeper\n      - deepest\n- three", 80,
     "  • one\n  • two\n    ◦ nested\n      ▪ deeper\n        • deepest\n  • three\n"},
    {"item_wraps_with_hanging_indent", "- a list item with words that wrap around", 20,
     "  • a list item with\n    words that wrap\n    around\n"},
    {"numbers_right_aligned", "8. eight\n9. nine\n10. ten", 80,
     "   8. eight\n   9. nine\n  10. ten\n"},
    {"numbers_keep_start_and_delimiter", "3) c\n4) d", 80, "  3) c\n  4) d\n"},
    {"loose_list_has_blank_lines", "- a\n\n- b", 80, "  • a\n\n  • b\n"},
    {"item_with_paragraphs", "1. p1\n\n   p2", 80, "  1. p1\n\n     p2\n"},
    {"tight_list_then_paragraph", "- a\n- b\n\npara", 80, "  • a\n  • b\n\n  para\n"},
    {"empty_item_shows_marker", "-\n- b", 80, "  •\n  • b\n"},
    {"quote_in_item", "- > quoted\n  > more", 80, "  • │ quoted more\n"},
    {"code_in_item", "1. x\n\n   ```\n   code\n   ```", 80, "  1. x\n\n       code\n"},
    {"nested_ordered_in_bullets", "- a\n  1. b\n  2. c", 80, "  • a\n    1. b\n    2. c\n"},
};
INSTANTIATE_TEST_SUITE_P(Lists, MarkdownCaseTest, ::testing::ValuesIn(kLists), ParamName<Case>);

// Columns are joined by a separator three cells wide, and the width again includes the margin. In
// the cut table, 8 + 3 + 7 cells fill the 18 left at width 20, with the ellipsis counted in the
// cell. With seven columns, four and the ellipsis take 5 + 4 * 3 = 17 cells; a sixth would need
// 21. Padding is by display width, so "日本" counts as four, and lines carry no trailing spaces.
const Case kTables[] = {
    {"aligned_by_display_width",
     "| Name | Qty |\n|:--|--:|\n| apple | 3 |\n| kiwi | 12 |\n| 日本 | 1 |", 80,
     "  Name  │ Qty\n  ──────┼────\n  apple │   3\n  kiwi  │  12\n  日本  │   1\n"},
    {"centred_column", "| a | b |\n|:-:|---|\n| xxxxx | y |", 80,
     "    a   │ b\n  ──────┼──\n  xxxxx │ y\n"},
    {"cells_cut_to_fit", "| a | b |\n|---|---|\n| long cell text here | another long one |", 20,
     "  a        │ b\n  ─────────┼────────\n  long ce… │ anothe…\n"},
    {"columns_beyond_width_become_ellipsis", "|a|b|c|d|e|f|g|\n|-|-|-|-|-|-|-|\n|1|2|3|4|5|6|7|",
     20, "  a │ b │ c │ d │ …\n  ──┼───┼───┼───┼──\n  1 │ 2 │ 3 │ 4 │ …\n"},
    {"missing_cells_are_empty", "| a | b |\n|---|---|\n| 1 |", 80, "  a │ b\n  ──┼──\n  1 │\n"},
    {"table_in_quote", "> | a |\n> |---|\n> | 1 |", 80, "  │ a\n  │ ─\n  │ 1\n"},
    {"inline_styles_in_cells", "| **h** |\n|---|\n| `c` [l](u) |", 80,
     "  h\n  ───────\n  c l (u)\n"},
};
INSTANTIATE_TEST_SUITE_P(Tables, MarkdownCaseTest, ::testing::ValuesIn(kTables), ParamName<Case>);

const Case kLinks[] = {
    {"link_shows_target", "[site](https://example.com)", 80, "  site (https://example.com)\n"},
    {"angle_autolink_once", "<https://example.com>", 80, "  https://example.com\n"},
    {"bare_url_once", "see https://example.com/x ok", 80, "  see https://example.com/x ok\n"},
    {"www_autolink_once", "www.example.com", 80, "  www.example.com\n"},
    {"email_autolink_once", "mail me@example.com or <you@example.com>", 80,
     "  mail me@example.com or you@example.com\n"},
    {"empty_text_shows_target", "[](https://x.y)", 80, "  (https://x.y)\n"},
    {"empty_target_shows_text", "[text]()", 80, "  text\n"},
    {"reference_link", "[text][r]\n\n[r]: https://r.example \"title\"", 80,
     "  text (https://r.example)\n"},
    {"long_target_is_broken", "[a link](https://example.com/a/very/long/path)", 20,
     "  a link\n  (https://example.c\n  om/a/very/long/pat\n  h)\n"},
    {"image_alt_and_target", "![a *cat*](cat.png)", 80, "  Image: a cat (cat.png)\n"},
    {"image_without_alt", "![](x.png)", 80, "  Image: (x.png)\n"},
    {"image_in_link", "[![logo](l.png)](https://home)", 80,
     "  Image: logo (l.png) (https://home)\n"},
};
INSTANTIATE_TEST_SUITE_P(Links, MarkdownCaseTest, ::testing::ValuesIn(kLinks), ParamName<Case>);

// Mail bodies come from anyone: nothing in them may reach the terminal as a control.
const Case kHostile[] = {
    {"sgr_in_text", "red \x1b[31mtext\x1b[0m", 80, "  red ^[[31mtext^[[0m\n"},
    {"osc_title_in_text", "title \x1b]0;pwned\x07", 80, "  title ^[]0;pwned^G\n"},
    {"escape_in_code_span", "`\x1b[2J`", 80, "  ^[[2J\n"},
    {"escape_in_code_block", "```\n\x1b[2Jclear\x1b[H\n```", 80, "    ^[[2Jclear^[[H\n"},
    {"escape_from_entity", "&#27;[31m", 80, "  ^[[31m\n"},
    {"escape_in_link_target", "[x](https://a.b/&#27;[2J)", 80, "  x (https://a.b/^[[2J)\n"},
    {"escape_in_heading", "# \x1b[1mhead", 80, "  # ^[[1mhead\n"},
    {"escape_in_table_cell", "| \x1b[31mx |\n|---|\n| y |", 80, "  ^[[31mx\n  ───────\n  y\n"},
    {"escape_in_image_alt", "![a\x1b(0b](u)", 80, "  Image: a^[(0b (u)\n"},
    {"escape_in_html", "<p>\x1b[8m</p>", 80, "  <p>^[[8m</p>\n"},
    {"c0_and_del",
     "a\x07"
     "b\x7f"
     "c\x08",
     80, "  a^Gb^?c^H\n"},
    {"c1_csi",
     "a\xC2\x9B"
     "31mb",
     80, "  a<U+009B>31mb\n"},
    {"bidi_override",
     "abc\xE2\x80\xAE"
     "def",
     80, "  abc<U+202E>def\n"},
    {"nul_byte", std::string("a\0b", 3), 80,
     "  a\xEF\xBF\xBD"
     "b\n"},
    {"invalid_utf8", "a\xFF\xC3(b", 80, "  a\xEF\xBF\xBD\xEF\xBF\xBD(b\n"},
    {"lone_carriage_return_is_line_end", "a\rb", 80, "  a b\n"},
};
// In the expected texts above, C0 controls and DEL appear in caret notation (0x1B as ^[, 0x07 as
// ^G, 0x7F as ^?), C1 and bidi controls as <U+XXXX>, and NUL and invalid bytes as U+FFFD. Some
// literals are split in two because a hex escape takes in every hex digit that follows: "\x07b"
// would be the single byte 0x7B.
INSTANTIATE_TEST_SUITE_P(Hostile, MarkdownCaseTest, ::testing::ValuesIn(kHostile), ParamName<Case>);

// Builds the expected text from the same Style calls and palette names, so it pins which colour
// and attributes each element takes and how runs are divided, while a changed palette value
// doesn't break it.
TEST_F(MarkdownTest, ColourComesFromThePalette) {
  UseProfile(Profile::kTrueColor);
  auto paint = [](const style::Style& s, std::string_view t) {
    return s.Render(t, Profile::kTrueColor);
  };
  const style::Style muted = style::Style().Foreground(ColorMuted);
  std::string want;
  // The heading marker belongs to the same styled run as the title, but the margin stays outside
  // it.
  want += "  " + paint(style::Style().Foreground(ColorAccent).Bold(true), "# Title") + "\n";
  want += "\n";
  want += "  Some " + paint(style::Style().Bold(true), "bold") + ", " +
          paint(style::Style().Underline(true), "em") + " and " +
          paint(style::Style().Foreground(ColorWarning), "code") + ", a " +
          paint(style::Style().Foreground(ColorAccent), "link") + " " + paint(muted, "(") +
          paint(style::Style().Foreground(ColorMuted).Underline(true), "https://x.y") +
          paint(muted, ")") + ".\n";
  want += "\n";
  want +=
      "  " + paint(muted, "│ ") + "quote " + paint(style::Style().CrossedOut(true), "old") + "\n";
  want += "\n";
  // The escape in the input has to come out as caret text in a colour profile too, where real
  // escapes surround it.
  want += "  " + paint(muted, "• ") + "red ^[[31m\n";

  std::string got = Render(
      "# Title\n\nSome **bold**, *em* and `code`, a [link](https://x.y).\n\n"
      "> quote ~~old~~\n\n- red \x1b[31m");
  EXPECT_EQ(got, want);
  EXPECT_NE(got.find("\x1b["), std::string::npos);  // the profile really is in colour
}

// Struck-through text keeps its characters and is crossed out (SGR 9), also without colour.
TEST_F(MarkdownTest, StrikethroughIsCrossedOut) {
  // This profile emits attributes but no colours, so the sequences can be written out literally.
  UseProfile(Profile::kAttributes);
  EXPECT_EQ(Render("1~2~3 and ~~old~~"), "  1\x1b[9m2\x1b[0m3 and \x1b[9mold\x1b[0m\n");
  UseProfile(Profile::kTrueColor);
  // Nested styles have to merge into one sequence with both attributes, closed by a single reset.
  EXPECT_EQ(Render("**~~both~~**"), "  \x1b[1;9mboth\x1b[0m\n");
}

// Nesting deeper than the prefix cap keeps drawing the first levels and the text itself.
TEST_F(MarkdownTest, DeepNestingIsCapped) {
  // The cap is 12 levels: a thousand quote marks still draw 12 bars of two cells each.
  EXPECT_EQ(Render(text::Repeat(">", 1000) + "a"), "  " + text::Repeat("│ ", 12) + "a\n");
  // Four rounds of the three bullet signs make the same 12 levels.
  EXPECT_EQ(Render(text::Repeat("- ", 1000) + "a"), "  " + text::Repeat("• ◦ ▪ ", 4) + "a\n");
  // Prefixes never take more than half the line, however narrow.
  EXPECT_EQ(Render(text::Repeat(">", 30) + " a b c d e f g h i j", 20),
            "  " + text::Repeat("│ ", 4) + "a b c d e\n  " + text::Repeat("│ ", 4) + "f g h i j\n");
}

TEST_F(MarkdownTest, LargeInputIsPlainText) {
  // Over the size the parser is given, the text is shown sanitised and wrapped, unparsed.
  std::string md = "**bold** \x1b[31mred\n\n" + text::Repeat("word ", 120000);
  // The input is a little over 600,000 bytes, 120,000 repeats of a five-byte word after the short
  // first paragraph.
  std::string got = Render(md);
  // The first 22 bytes reach just past the blank line. The asterisks still being there shows that
  // the text was not parsed, and the caret form that it was sanitised all the same.
  EXPECT_EQ(got.substr(0, 22), "  **bold** ^[[31mred\n\n");
  EXPECT_EQ(got.find('\x1b'), std::string::npos);
}

// With 5,000 columns the result has to equal what a seven-column table gives at the same width:
// four columns and an ellipsis.
TEST_F(MarkdownTest, WideTableShowsTheColumnsThatFit) {
  std::string md = "|" + text::Repeat("a|", 5000) + "\n|" + text::Repeat("-|", 5000) + "\n|" +
                   text::Repeat("b|", 5000) + "\n";
  std::string got = Render(md, 20);
  EXPECT_EQ(got, "  a │ a │ a │ a │ …\n  ──┼───┼───┼───┼──\n  b │ b │ b │ b │ …\n");
}

TEST_F(MarkdownTest, RepeatedReferenceTargetsDoNotMultiplyOutput) {
  // One long target used many times: shown while its share of the output lasts, then dropped.
  std::string md =
      "[a]: https://x.example/" + text::Repeat("p", 20000) + "\n\n" + text::Repeat("[a] ", 500);
  std::string got = Render(md);
  // Printing the target at each of the 500 uses would take about 10 million bytes. The input has
  // 22,025 bytes, so the bound is 3 * 22,025 + 70,000 = 136,075.
  EXPECT_LT(got.size(), 3 * md.size() + 70000);
  // Guards against meeting the bound by dropping the target everywhere.
  EXPECT_NE(got.find("(https://x.example/ppp"), std::string::npos);
  CheckInvariants(md, 80);
}

// Inputs that are slow, deep or wide for the parser or the renderer: each must come back and
// keep the invariants. (The parser has quadratic cases; several of these hang without guards.)
struct Pathology {
  const char* name;
  // A function and not a string, so each large input is built only when its own test runs. The
  // lambdas below convert to this pointer because they capture nothing.
  std::string (*make)();
};

void PrintTo(const Pathology& p, std::ostream* os) { *os << p.name; }

// Some entries are small but expand. In reference_amplification, 20,000 uses of a 20,000-byte
// target would print 400 million bytes. In huge_list_number, the first number has nine digits, the
// most CommonMark allows in a list marker, and the second has ten, so it is plain text.
const Pathology kPathologies[] = {
    {"quotes", [] { return text::Repeat(">", 100000); }},
    {"stars", [] { return text::Repeat("*", 100000); }},
    {"star_items", [] { return text::Repeat("* ", 50000) + "x"; }},
    {"ordered_items", [] { return text::Repeat("1. ", 33333) + "x"; }},
    {"brackets", [] { return text::Repeat("[", 100000); }},
    {"bracket_pairs", [] { return text::Repeat("[", 50000) + text::Repeat("]", 50000); }},
    {"link_openers", [] { return text::Repeat("[a](", 25000); }},
    {"emphasis", [] { return text::Repeat("*a **", 20000); }},
    {"backticks", [] { return text::Repeat("`a``", 25000); }},
    {"lazy_lines_in_deep_quote",
     [] { return text::Repeat(">", 20000) + "a\n" + text::Repeat("b\n", 20000); }},
    {"lazy_lines_in_deep_list",
     [] { return text::Repeat("- ", 5000) + "a\n" + text::Repeat("b\n", 20000); }},
    {"www_underscores", [] { return text::Repeat("www.a_", 20000); }},
    {"closing_parens", [] { return "www.a.com/" + text::Repeat(")", 100000); }},
    {"emails", [] { return text::Repeat("a@a.", 25000); }},
    {"cdata", [] { return text::Repeat("a <![CDATA[", 20000); }},
    {"processing", [] { return text::Repeat("a <?", 25000); }},
    {"wide_row", [] { return "a|b\n-|-\n" + text::Repeat("a|", 40000); }},
    {"table_under_long_paragraph", [] { return text::Repeat("abcdefgh\n", 20000) + "a|b\n-|-\n"; }},
    {"delimiters_in_paragraph", [] { return text::Repeat("a\n-|-\n", 4000); }},
    {"padded_rows",
     [] {
       // About 19,000 bytes of input describe 5,000 rows of 1,000 columns, or five million cells
       // if each short row were filled up.
       return "|" + text::Repeat("a|", 1000) + "\n|" + text::Repeat("-|", 1000) + "\n" +
              text::Repeat("|x\n", 5000);
     }},
    {"reference_amplification",
     [] { return "[a]: " + text::Repeat("b", 20000) + "\n\n" + text::Repeat("[a] ", 20000); }},
    {"long_word", [] { return text::Repeat("x", 100000); }},
    {"long_code_line", [] { return "```\n" + text::Repeat("y", 100000) + "\n```"; }},
    {"many_lines", [] { return text::Repeat("a\n", 50000); }},
    {"nul_bytes", [] { return std::string(100000, '\0'); }},
    {"invalid_utf8", [] { return text::Repeat("\xFF\xC3\x80\xE2\x82", 20000); }},
    {"huge_list_number", [] { return std::string("999999999. a\n1000000000. b"); }},
};

class PathologicalTest : public MarkdownTest, public ::testing::WithParamInterface<Pathology> {};

// There is no time limit here: an input that hangs shows up as a test that doesn't finish.
TEST_P(PathologicalTest, ComesBackAndKeepsTheInvariants) { CheckInvariants(GetParam().make(), 80); }

INSTANTIATE_TEST_SUITE_P(Markdown, PathologicalTest, ::testing::ValuesIn(kPathologies),
                         ParamName<Pathology>);

// Random and mutated documents from a fixed seed: no crash, and the invariants hold.
TEST_F(MarkdownTest, Fuzz) {
  // clang-format off
  const std::vector<std::string> tokens = {
      "#", "## ", "> ", ">", "- ", "* ", "+ ", "1. ", "2) ", "`", "```", "~~~", "~", "~~", "*",
      "**", "_", "[", "]", "(", ")", "![", "<", "</a>", "<div>", "<!--", "-->", "<?",
      "<![CDATA[", "|", "|---|", ":-:", "---", "***", "\\", "&amp;", "&#27;", "&#x9b;",
      "http://", "https://", "www.", "@", ".com", " ", "  ", "\t", "\n", "\n\n", "\r\n", "\r",
      "\x1b", "\x1b[31m", "\x1b]0;x\x07", std::string(1, '\0'), "\x7f", "\xC2\x9B",
      "\xE2\x80\xAE", "\xFF", "\xE6\x97\xA5", "e\xCC\x81", "word", "a",
      "longwordlongwordlongwordlongword", "1", "    ", "](u)", "]: ",
  };
  // clang-format on
  std::vector<std::string> samples;
  // Generic because the tables are arrays of different lengths; taken by reference, each keeps its
  // array type and can be looped over.
  auto add = [&samples](const auto& cases) {
    for (const Case& c : cases) {
      samples.push_back(c.input);
    }
  };
  add(kBlocks);
  add(kLists);
  add(kTables);
  add(kLinks);
  add(kHostile);
  const int widths[] = {-3, 0, 10, 20, 21, 33, 47, 80, 120};

  // The generator's sequence is fixed by the C++ standard but the distribution's is not, so a
  // failing round repeats only with the same standard library.
  std::mt19937 rng(20240611);
  // Returns 0 to n - 1. n must not be zero, because n - 1 would wrap round to the largest value.
  auto pick = [&rng](std::size_t n) {
    return static_cast<std::size_t>(std::uniform_int_distribution<std::size_t>(0, n - 1)(rng));
  };
  for (int round = 0; round < 3000; ++round) {
    std::string md;
    // Even rounds string tokens together, up to 59 and possibly none; odd rounds make one to eight
    // edits to a case from the tables.
    if (round % 2 == 0) {
      std::size_t n = pick(60);
      for (std::size_t i = 0; i < n; ++i) {
        // About one piece in ten is a raw byte, which often makes the document invalid UTF-8.
        if (pick(10) == 0) {
          md += static_cast<char>(pick(256));
        } else {
          md += tokens[pick(tokens.size())];
        }
      }
    } else {
      md = samples[pick(samples.size())];
      std::size_t edits = 1 + pick(8);
      for (std::size_t e = 0; e < edits; ++e) {
        // The position may equal the size, so that insertions can append. Overwriting needs an
        // existing byte and therefore clamps it.
        std::size_t at = md.empty() ? 0 : pick(md.size() + 1);
        switch (pick(4)) {
          case 0:
            if (!md.empty()) {
              md[std::min(at, md.size() - 1)] = static_cast<char>(pick(256));
            }
            break;
          case 1:
            md.insert(at, tokens[pick(tokens.size())]);
            break;
          case 2:
            // Removes up to seven bytes, possibly from the middle of a character. Erasing at the
            // very end is allowed and does nothing, and a count past the end is cut short.
            md.erase(at, pick(8));
            break;
          default:
            // Doubles a piece in place: with "abcd", position 1 and length 2 the result is
            // "abcbcd".
            md.insert(at, md.substr(at, pick(16)));
            break;
        }
      }
    }
    CheckInvariants(md, widths[pick(std::size(widths))]);
    // A failed ASSERT leaves only CheckInvariants, so without this check the remaining rounds
    // would run on and bury the first failure.
    if (HasFailure()) {
      return;
    }
  }
}

}  // namespace
}  // namespace keld::tui
