/*
 * Checks that service text reaches the dashboard as one line with its control characters spelled
 * out, and that error lines wrap under their prefix.
 */
#include "tui/views/cells.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace keld::tui::views {
namespace {

TEST(Visible, EveryControlCharacterIsShownNotObeyed) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"plain text", "plain text"},
      {"line\r", "line^M"},
      {"a\rb", "a^Mb"},
      {"a\nb", "a^Jb"},
      {"a\tb", "a^Ib"},
      {"\x1b[31mred\x1b[0m", "^[[31mred^[[0m"},  // not even colours get through
      {"\x1b]0;title\x07", "^[]0;title^G"},
      {"del\x7f", "del^?"},
      {"c1\xc2\x9b", "c1<U+009B>"},
      {"rtl\xe2\x80\xae", "rtl<U+202E>"},
      {"bad\xff", "bad\xef\xbf\xbd"},
      {"héllo 日本", "héllo 日本"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Visible(c.in), c.want) << c.in;
  }
}

TEST(ErrorLines, WrapsUnderTheTextAndShowsControlsVisibly) {
  const style::Style plain;
  EXPECT_EQ(ErrorLines("short", 40, plain), "  Error: short");
  EXPECT_EQ(ErrorLines("a\nb", 0, plain), "  Error: a^Jb") << "one line before a size is known";
  // A width of 29 less the 9 columns of "  Error: " leaves 20, so 40 letters fill exactly two
  // lines, the second indented by 9 blanks.
  EXPECT_EQ(ErrorLines(std::string(40, 'x'), 29, plain),
            "  Error: " + std::string(20, 'x') + "\n         " + std::string(20, 'x'));
}

}  // namespace
}  // namespace keld::tui::views
