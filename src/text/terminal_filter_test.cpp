/*
 * Runs hostile and ordinary strings through the filters and checks the exact output, together with
 * rules that hold for each row: a second pass changes nothing, and the terminal filter leaves the
 * result alone. Separate tables cover the caret forms and the one-line variant, where line breaks
 * and tabs are shown as well.
 */
#include "text/terminal_filter.h"

#include <gtest/gtest.h>

#include "text/utf8.h"

namespace keld::text {
namespace {

// The input is a std::string rather than a C string, so it can hold a NUL byte.
struct Case {
  const char* name;
  std::string in;
  std::string want;
};

// The row with a NUL passes its length, 5, since a plain literal would end at that byte. Some
// literals are split because a hex escape takes every hex digit that follows: "\x9B31m" would read
// as the single escape 9B31. In the truncated row each of the two bytes gets its own U+FFFD.
const Case kCases[] = {
    {"plain text", "Your code is 123456", "Your code is 123456"},
    {"line feed and tab", "a\tb\nc", "a\tb\nc"},
    {"crlf kept", "line\r\nnext", "line\r\nnext"},
    {"lone carriage return", "safe\rEVIL", "safe^MEVIL"},
    {"colour passes", "\x1b[1;31mred\x1b[0m", "\x1b[1;31mred\x1b[0m"},
    {"truecolour passes", "\x1b[38;2;1;2;3mx\x1b[m", "\x1b[38;2;1;2;3mx\x1b[m"},
    {"window title", "\x1b]0;pwned\x07subject", "^[]0;pwned^Gsubject"},
    {"title with ST", "\x1b]2;t\x1b\\x", "^[]2;t^[\\x"},
    {"clipboard write", "\x1b]52;c;ZXZpbA==\x07", "^[]52;c;ZXZpbA==^G"},
    {"cursor movement", "\x1b[2J\x1b[H", "^[[2J^[[H"},
    {"cursor up", "\x1b[1A", "^[[1A"},
    {"sgr with private marker", "\x1b[?25l", "^[[?25l"},
    {"unterminated sgr", "\x1b[31", "^[[31"},
    {"lone escape", "\x1b", "^["},
    {"nul bell backspace", std::string("a\0b\x07\x08", 5), "a^@b^G^H"},
    {"delete", "x\x7fy", "x^?y"},
    {"c1 csi",
     "\xC2\x9B"
     "31m",
     "<U+009B>31m"},
    {"c1 nel",
     "a\xC2\x85"
     "b",
     "a<U+0085>b"},
    {"bidi override",
     "abc\xE2\x80\xAE"
     "fdp.exe",
     "abc<U+202E>fdp.exe"},
    {"bidi isolate", "\xE2\x81\xA6x\xE2\x81\xA9", "<U+2066>x<U+2069>"},
    {"invalid utf8", "ok\xFF\xFEok", "ok\xEF\xBF\xBD\xEF\xBF\xBDok"},
    {"truncated utf8", "\xE6\x97", "\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"wide text kept", "日本語 ✓ 😀", "日本語 ✓ 😀"},
};

TEST(SanitizeForTerminal, HostileStrings) {
  for (const auto& c : kCases) {
    std::string got = SanitizeForTerminal(c.in);
    EXPECT_EQ(got, c.want) << c.name;
    EXPECT_EQ(SanitizeForTerminal(got), got) << c.name << ": filtering twice changes it";
    EXPECT_TRUE(IsValidUTF8(got)) << c.name;
    EXPECT_TRUE(IsTerminalSafe(got)) << c.name;
    // The check must agree with the filter on the raw input too: true exactly where nothing was
    // replaced.
    EXPECT_EQ(IsTerminalSafe(c.in), got == c.in) << c.name;
  }
}

TEST(SanitizeForTerminal, ShowingColoursKeepsLineBreaks) {
  // With kShow the SGR escapes turn into carets, but the tab and the CR LF still pass, because
  // Passes::breaks stays true.
  const std::string in = "\x1b[31mred\x1b[0m\ttab\r\nline\x1b]0;t\x07";
  const std::string want = "^[[31mred^[[0m\ttab\r\nline^[]0;t^G";
  EXPECT_EQ(SanitizeForTerminal(in, StyleSequences::kShow), want);
  EXPECT_EQ(SanitizeForTerminal(want, StyleSequences::kShow), want);
}

TEST(CaretForm, ControlCharactersOnly) {
  struct CaretCase {
    char c;
    std::string_view want;
  };
  // Covers the borders: 0x1F is the last C0 control, the space the first byte without a form, and
  // 0x80 and 0xFF are negative where char is signed.
  const CaretCase cases[] = {
      {'\0', "^@"}, {'\x01', "^A"}, {'\a', "^G"},    {'\t', "^I"},   {'\n', "^J"},
      {'\r', "^M"}, {'\x1b', "^["}, {'\x1c', "^\\"}, {'\x1f', "^_"}, {'\x7f', "^?"},
      {' ', ""},    {'~', ""},      {'\x80', ""},    {'\xff', ""},
  };
  for (const auto& c : cases) {
    // The cast through unsigned char prints 0x80 as 128 rather than -128.
    EXPECT_EQ(CaretForm(c.c), c.want) << static_cast<int>(static_cast<unsigned char>(c.c));
  }
}

TEST(SanitizeOneLine, LineBreaksAndTabsCannotForgeARow) {
  struct OneLineCase {
    const char* name;
    std::string in;
    StyleSequences sgr;
    std::string want;
  };
  // CR LF, which SanitizeForTerminal keeps, must come out as "^M^J" here.
  const OneLineCase cases[] = {
      {"plain", "Your code is 123456", StyleSequences::kKeep, "Your code is 123456"},
      {"forged row", "Hello\n  Snippet       Your code is 000000", StyleSequences::kKeep,
       "Hello^J  Snippet       Your code is 000000"},
      {"crlf", "a\r\nb", StyleSequences::kKeep, "a^M^Jb"},
      {"lone carriage return", "safe\rEVIL", StyleSequences::kKeep, "safe^MEVIL"},
      {"tab", "a\tb", StyleSequences::kKeep, "a^Ib"},
      {"colour kept", "\x1b[31mRED\x1b[0m\n", StyleSequences::kKeep, "\x1b[31mRED\x1b[0m^J"},
      {"colour shown", "\x1b[31mRED\x1b[0m", StyleSequences::kShow, "^[[31mRED^[[0m"},
      {"title", "esc\x1b]0;pwned\x07", StyleSequences::kKeep, "esc^[]0;pwned^G"},
      {"c1 and bidi", "\xC2\x85x\xE2\x80\xAE", StyleSequences::kKeep, "<U+0085>x<U+202E>"},
      {"invalid utf8", "\xFF", StyleSequences::kShow, "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    std::string got = SanitizeOneLine(c.in, c.sgr);
    EXPECT_EQ(got, c.want) << c.name;
    EXPECT_EQ(SanitizeOneLine(got, c.sgr), got) << c.name << ": filtering twice changes it";
    // The default kKeep suits both settings of c.sgr: a shown escape is plain text by now, and a
    // kept one passes.
    EXPECT_EQ(SanitizeForTerminal(got), got) << c.name << ": the stream's filter changes it";
    EXPECT_EQ(got.find_first_of("\n\r\t"), std::string::npos) << c.name;
  }
}

}  // namespace
}  // namespace keld::text
