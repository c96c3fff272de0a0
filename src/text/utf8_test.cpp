/*
 * Checks which byte strings count as valid, then encodes characters of 1 to 4 bytes and decodes
 * one from the middle.
 */
#include "text/utf8.h"

#include <gtest/gtest.h>

namespace keld::text {
namespace {

TEST(UTF8, ValidityAndRoundTrip) {
  EXPECT_TRUE(IsValidUTF8("plain ascii"));
  EXPECT_TRUE(IsValidUTF8("日本語 😀"));
  EXPECT_FALSE(IsValidUTF8("\xC0\xAF"));      // overlong '/'
  EXPECT_FALSE(IsValidUTF8("\xED\xA0\x80"));  // surrogate
  EXPECT_FALSE(IsValidUTF8("abc\xE6\x97"));   // truncated
  std::string out;
  for (char32_t cp : {U'a', U'é', U'語', U'😀'}) {
    AppendUTF8(out, cp);
  }
  EXPECT_EQ(out, "aé語😀");
  // 'a' takes 1 byte and 'é' takes 2, so the third character starts at byte 3.
  Decoded d = DecodeAt(out, 3);
  EXPECT_TRUE(d.valid);
  EXPECT_EQ(d.cp, U'語');
  EXPECT_EQ(d.len, 3);
}

}  // namespace
}  // namespace keld::text
