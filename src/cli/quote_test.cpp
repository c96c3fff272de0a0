/*
 * Checks the exact quoted form of strings and single characters, including bytes that are not
 * valid UTF-8.
 */
#include "cli/quote.h"

#include <gtest/gtest.h>

namespace keld::cli {
namespace {

TEST(Quote, EscapesWhatWouldHideInAMessage) {
  struct Case {
    std::string in, want;
  };
  // The inputs cover each path through Quote: plain and named escapes, hex bytes, a kept
  // character, a broken byte and a code point below U+00A0.
  const Case cases[] = {
      {"abc", "\"abc\""},
      {"", "\"\""},
      {"a b", "\"a b\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"back\\slash", "\"back\\\\slash\""},
      {"tab\tnl\n", "\"tab\\tnl\\n\""},
      {"\x01\x7f", "\"\\x01\\x7f\""},
      {"\x1b[31m", "\"\\x1b[31m\""},
      {"h\xc3\xa9", "\"h\xc3\xa9\""},  // é stays
      {"\xff", "\"\\xff\""},           // invalid UTF-8
      {"\xc2\x85", "\"\\u0085\""},     // C1 control
      {"it's", "\"it's\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Quote(c.in), c.want) << c.in;
  }
}

TEST(QuoteChar, UsesSingleQuotes) {
  EXPECT_EQ(QuoteChar('x'), "'x'");
  EXPECT_EQ(QuoteChar('\''), "'\\''");
  EXPECT_EQ(QuoteChar('"'), "'\"'");
  EXPECT_EQ(QuoteChar('\t'), "'\\t'");
  // A lone char cannot hold a whole two-byte character, so 0xe9 is shown as a byte, not as é.
  EXPECT_EQ(QuoteChar('\xe9'), "'\\xe9'");
}

}  // namespace
}  // namespace keld::cli
