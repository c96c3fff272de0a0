/*
 * Checks colour parsing, profile detection and the choice of escape parameters, using tables where
 * many inputs share one check. DetectProfile reads its variables from a map, so its results do not
 * depend on the machine's environment or terminal. ForegroundParams gets its colours through
 * ParseHex, which brings in the unset colour as well. The last test changes the process-wide
 * profile and puts it back.
 */
#include "style/color.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace keld::style {
namespace {

TEST(ParseHex, AcceptsLongAndShortFormsOnly) {
  EXPECT_EQ(ParseHex("#8b5cf6"), (Color{0x8b, 0x5c, 0xf6, true}));
  EXPECT_EQ(ParseHex("#FFF"), (Color{255, 255, 255, true}));
  EXPECT_FALSE(ParseHex("").set);
  EXPECT_FALSE(ParseHex("8b5cf6").set);
  // Six characters fit neither accepted length; the next value has the right length but a
  // character that is no hexadecimal digit.
  EXPECT_FALSE(ParseHex("#8b5cf").set);
  EXPECT_FALSE(ParseHex("#8b5cg6").set);
  static_assert(ParseHex("#010203") == Color{1, 2, 3, true}, "usable in constants");
}

TEST(DetectProfile, FollowsTerminalAndEnvironment) {
  using Env = std::map<std::string, std::string>;
  struct Case {
    const char* name;
    bool tty;
    Env env;
    Profile want;
  };
  // Rows with two signals pin the order of the checks: dumb wins over force and COLORTERM,
  // NO_COLOR over COLORTERM and force.
  const Case cases[] = {
      {"not a terminal",
       false,
       {{"TERM", "xterm-256color"}, {"COLORTERM", "truecolor"}},
       Profile::kNone},
      {"plain terminal", true, {{"TERM", "xterm"}}, Profile::kAnsi16},
      {"no TERM at all", true, {}, Profile::kAnsi16},
      {"256 colours", true, {{"TERM", "xterm-256color"}}, Profile::kAnsi256},
      {"truecolor",
       true,
       {{"TERM", "xterm-256color"}, {"COLORTERM", "truecolor"}},
       Profile::kTrueColor},
      {"24bit", true, {{"TERM", "xterm"}, {"COLORTERM", "24bit"}}, Profile::kTrueColor},
      {"other COLORTERM", true, {{"TERM", "xterm"}, {"COLORTERM", "yes"}}, Profile::kAnsi16},
      {"dumb", true, {{"TERM", "dumb"}, {"COLORTERM", "truecolor"}}, Profile::kNone},
      // NO_COLOR takes the colour away, not bold or underline.
      {"NO_COLOR", true, {{"NO_COLOR", "1"}, {"COLORTERM", "truecolor"}}, Profile::kAttributes},
      {"NO_COLOR off a terminal", false, {{"NO_COLOR", "1"}}, Profile::kNone},
      {"NO_COLOR and dumb", true, {{"NO_COLOR", "1"}, {"TERM", "dumb"}}, Profile::kNone},
      {"empty NO_COLOR", true, {{"NO_COLOR", ""}, {"TERM", "xterm-256color"}}, Profile::kAnsi256},
      {"forced off a terminal",
       false,
       {{"CLICOLOR_FORCE", "1"}, {"TERM", "xterm-256color"}},
       Profile::kAnsi256},
      {"forced, truecolor",
       false,
       {{"CLICOLOR_FORCE", "yes"}, {"COLORTERM", "truecolor"}},
       Profile::kTrueColor},
      {"force of 0", false, {{"CLICOLOR_FORCE", "0"}, {"TERM", "xterm"}}, Profile::kNone},
      {"NO_COLOR beats force",
       false,
       {{"CLICOLOR_FORCE", "1"}, {"NO_COLOR", "x"}},
       Profile::kAttributes},
      {"force does not lift dumb",
       false,
       {{"CLICOLOR_FORCE", "1"}, {"TERM", "dumb"}},
       Profile::kNone},
  };
  for (const auto& c : cases) {
    // A name absent from the map gives null rather than an empty string, which keeps unset apart
    // from empty for NO_COLOR.
    auto lookup = [&c](const char* name) -> const char* {
      auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    };
    EXPECT_EQ(DetectProfile(c.tty, lookup), c.want) << c.name;
  }
}

TEST(ForegroundParams, DownsamplesToTheProfile) {
  struct Case {
    const char* hex;
    Profile profile;
    std::string want;
  };
  // The 16-colour results follow from squared distances: #8b5cf6 is 47 * 47 + 0 + 9 * 9 = 2290
  // from bright blue, index 12, so 90 + 12 - 8 = 94. #a1a1aa is 4161 from entry 8 and 12729 from
  // entry 7, so 90. In 256 colours, #606060 is 3 from cube level 95 and 12 from grey 98.
  const Case cases[] = {
      {"#8b5cf6", Profile::kTrueColor, "38;2;139;92;246"},
      {"#8b5cf6", Profile::kAnsi256, "38;5;99"},   // cube (2,1,5)
      {"#8b5cf6", Profile::kAnsi16, "94"},         // bright blue
      {"#ff0000", Profile::kAnsi256, "38;5;196"},  // exact cube entry
      {"#a1a1aa", Profile::kAnsi256, "38;5;248"},  // closer to the grey ramp than the cube
      {"#606060", Profile::kAnsi256, "38;5;59"},   // cube (1,1,1) beats grey 98
      {"#000000", Profile::kAnsi256, "38;5;16"},
      {"#ef4444", Profile::kAnsi16, "91"},
      {"#22c55e", Profile::kAnsi16, "32"},
      {"#eab308", Profile::kAnsi16, "33"},
      {"#2e2e35", Profile::kAnsi16, "30"},
      {"#a1a1aa", Profile::kAnsi16, "90"},
      {"#e4e4e7", Profile::kAnsi16, "37"},
      {"#8b5cf6", Profile::kNone, ""},
      {"bogus", Profile::kTrueColor, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ForegroundParams(ParseHex(c.hex), c.profile), c.want)
        << c.hex << " profile " << static_cast<int>(c.profile);
  }
}

TEST(ColorProfile, SetOverridesDetection) {
  Profile saved = ColorProfile();
  SetColorProfile(Profile::kAnsi256);
  EXPECT_EQ(ColorProfile(), Profile::kAnsi256);
  SetColorProfile(Profile::kNone);
  EXPECT_EQ(ColorProfile(), Profile::kNone);
  // The profile is shared by the whole process; left at kNone, it would strip the styling for
  // later callers of ColorProfile in the same run.
  SetColorProfile(saved);
}

}  // namespace
}  // namespace keld::style
