// Colours and the colour profile of the output: parsing "#rrggbb", detecting how many colours
// the terminal shows, and turning a 24-bit colour into the escape parameters of that profile.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "text/strings.h"

namespace keld::style {

/// How many colours the output shows; kNone means no escape sequences at all, kAttributes the
/// text attributes (bold, underline, crossed-out) without any colour.
enum class Profile { kNone, kAttributes, kAnsi16, kAnsi256, kTrueColor };

/// A 24-bit colour; `set` is false for "no colour" (an empty or malformed hexadecimal value).
struct Color {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  bool set = false;

  friend constexpr bool operator==(const Color&, const Color&) = default;
};

namespace detail {
constexpr int HexDigit(char c) { return text::HexDigit(c); }
}  // namespace detail

/// Parses "#rrggbb" or "#rgb"; anything else gives a colour that is not set.
constexpr Color ParseHex(std::string_view hex) {
  if (hex.empty() || hex[0] != '#' || (hex.size() != 7 && hex.size() != 4)) {
    return {};
  }
  int v[6] = {};
  for (std::size_t i = 1; i < hex.size(); ++i) {
    v[i - 1] = detail::HexDigit(hex[i]);
    if (v[i - 1] < 0) {
      return {};
    }
  }
  if (hex.size() == 4) {
    return {static_cast<std::uint8_t>(v[0] * 17), static_cast<std::uint8_t>(v[1] * 17),
            static_cast<std::uint8_t>(v[2] * 17), true};
  }
  return {static_cast<std::uint8_t>(v[0] * 16 + v[1]), static_cast<std::uint8_t>(v[2] * 16 + v[3]),
          static_cast<std::uint8_t>(v[4] * 16 + v[5]), true};
}

/// Looks up an environment variable; returns nullptr when it is unset.
using EnvLookup = std::function<const char*(const char*)>;

/// The profile for an output: `is_terminal` tells whether it is a terminal, `env` reads
/// NO_COLOR, CLICOLOR_FORCE, TERM and COLORTERM. TERM "dumb" gives kNone, and so does an output
/// that is no terminal unless CLICOLOR_FORCE is set and not "0"; a non-empty NO_COLOR then gives
/// kAttributes (no colour, bold and underline stay).
Profile DetectProfile(bool is_terminal, const EnvLookup& env);

/// The process-wide profile: detected once from standard output, unless set before.
Profile ColorProfile();

/// Fixes the process-wide profile (tests, or a caller that knows better).
void SetColorProfile(Profile profile);

/// The nearest entry of the xterm 256-colour table (16-255: the 6x6x6 cube and the grey ramp).
int NearestAnsi256(Color c);

/// The nearest of the 16 basic colours (0-15, xterm's default palette).
int NearestAnsi16(Color c);

/// The SGR parameters that set `c` as foreground in `profile` ("38;2;r;g;b", "38;5;n", "3n"/"9n");
/// empty when the profile shows no colour or `c` is not set.
std::string ForegroundParams(Color c, Profile profile);

}  // namespace keld::style
