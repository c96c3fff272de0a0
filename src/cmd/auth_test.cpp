/*
 * Checks the three text helpers with tables of inputs and expected results, and the browser opener
 * on refusals alone. No case gives openBrowser a URL it should accept, so a passing run launches
 * no browser.
 */
#include "cmd/auth.h"

#include <gtest/gtest.h>

#include <string>

namespace keld::cmd {
namespace {

TEST(FirstWord, SkipsBlanksAndStopsAtTheNext) {
  struct Case {
    std::string line, want;
  };
  const Case cases[] = {
      {"y", "y"},   {"  Y  ", "Y"}, {"\ty es", "y"}, {"yes", "yes"},
      {"y\r", "y"}, {"", ""},       {"   ", ""},     {"n y", "n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FirstWord(c.line), c.want) << "[" << c.line << "]";
  }
}

TEST(IsWebURL, OnlyHttpAndHttpsInAnyCase) {
  struct Case {
    std::string url;
    bool want;
  };
  const Case cases[] = {
      {"https://korvane.ai/device?code=AB", true},
      {"http://127.0.0.1:1/x", true},
      {"HTTPS://korvane.ai", true},
      {"HtTp://x", true},
      {"file:///etc/passwd?code=A", false},
      {"javascript:alert(1)", false},
      {"-x https://a", false},
      {"httpx://a", false},
      {"?code=A", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsWebURL(c.url), c.want) << c.url;
  }
}

TEST(OpenBrowser, RefusesANonWebURLWithoutStartingAnything) {
  EXPECT_FALSE(openBrowser("file:///etc/passwd"));
  EXPECT_FALSE(openBrowser("--help"));
  // The scheme is https here, so the newline alone has to cause the refusal.
  EXPECT_FALSE(openBrowser("https://korvane.ai/device\n--help"));
}

TEST(HasControlCharacter, C0DelAndC1) {
  struct Case {
    std::string s;
    bool want;
  };
  const Case cases[] = {
      {"https://korvane.ai/device?code=AB", false},
      {"https://korvane.ai/d\xc3\xa9vice", false},  // é
      {"https://x/\n", true},
      {"https://x/\t", true},
      {"https://x/\x1b]0;t\x07", true},
      {"https://x/\x7f", true},
      {"https://x/\xc2\x9b", true},   // C1 CSI
      {"https://x/\xc2\xa0", false},  // no-break space
      {std::string("https://x/\0y", 12), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HasControlCharacter(c.s), c.want) << c.s;
  }
}

}  // namespace
}  // namespace keld::cmd
