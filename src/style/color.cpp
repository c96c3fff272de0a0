/*
 * Chooses the output's colour profile and turns a 24-bit colour into the SGR foreground parameters
 * that profile can show. DetectProfile decides from its arguments alone; ColorProfile gives it
 * standard output and the real environment and keeps the answer in one atomic, which
 * SetColorProfile overwrites. ForegroundParams takes the profile from its caller, not from that
 * atomic, and for the palette profiles picks an index by squared RGB distance.
 */
#include "style/color.h"

#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace keld::style {
namespace {

bool IsSet(const char* v) { return v != nullptr && *v != '\0'; }

// xterm's default palette for the 16 basic colours.
constexpr std::array<Color, 16> kBasic = {{
    {0, 0, 0, true},
    {205, 0, 0, true},
    {0, 205, 0, true},
    {205, 205, 0, true},
    {0, 0, 238, true},
    {205, 0, 205, true},
    {0, 205, 205, true},
    {229, 229, 229, true},
    {127, 127, 127, true},
    {255, 0, 0, true},
    {0, 255, 0, true},
    {255, 255, 0, true},
    {92, 92, 255, true},
    {255, 0, 255, true},
    {0, 255, 255, true},
    {255, 255, 255, true},
}};

int Distance2(Color a, int r, int g, int b) {
  int dr = a.r - r;
  int dg = a.g - g;
  int db = a.b - b;
  return dr * dr + dg * dg + db * db;
}

// "Not detected yet" is -1; otherwise the Profile's value.
std::atomic<int> g_profile{-1};

}  // namespace

Profile DetectProfile(bool is_terminal, const EnvLookup& env) {
  const char* term = env("TERM");
  std::string_view term_name = term != nullptr ? term : "";
  if (term_name == "dumb") {
    return Profile::kNone;
  }
  const char* force = env("CLICOLOR_FORCE");
  // Set but empty counts as forced here, unlike NO_COLOR below, where an empty value counts as
  // unset.
  bool forced = force != nullptr && std::string_view(force) != "0";
  if (!is_terminal && !forced) {
    return Profile::kNone;
  }
  // Comes after both kNone cases, so NO_COLOR never brings attributes back on a dumb terminal or
  // an unforced pipe.
  if (IsSet(env("NO_COLOR"))) {
    return Profile::kAttributes;
  }
  const char* colorterm = env("COLORTERM");
  std::string_view ct = colorterm != nullptr ? colorterm : "";
  if (ct == "truecolor" || ct == "24bit") {
    return Profile::kTrueColor;
  }
  if (term_name.find("256color") != std::string_view::npos) {
    return Profile::kAnsi256;
  }
  return Profile::kAnsi16;
}

Profile ColorProfile() {
  int p = g_profile.load(std::memory_order_acquire);
  if (p < 0) {
    // Detection is cheap and gives the same answer every time, so a race only repeats it.
    int detected = static_cast<int>(
        DetectProfile(isatty(STDOUT_FILENO) == 1, [](const char* n) { return std::getenv(n); }));
    // The exchange replaces only -1: a profile stored by SetColorProfile during detection stays,
    // and the load that follows returns it.
    int expected = -1;
    g_profile.compare_exchange_strong(expected, detected, std::memory_order_acq_rel);
    p = g_profile.load(std::memory_order_acquire);
  }
  return static_cast<Profile>(p);
}

void SetColorProfile(Profile profile) {
  g_profile.store(static_cast<int>(profile), std::memory_order_release);
}

int NearestAnsi256(Color c) {
  // The cube's six levels and the thresholds between them (as tmux and xterm compute them).
  constexpr int kLevels[6] = {0x00, 0x5f, 0x87, 0xaf, 0xd7, 0xff};
  // 48 and 115 lie about midway between the levels 0, 95 and 135; from there the levels are 40
  // apart, so 139 gives (139 - 35) / 40 = 2, level 135.
  auto to6 = [](int v) { return v < 48 ? 0 : v < 115 ? 1 : (v - 35) / 40; };
  int qr = to6(c.r);
  int qg = to6(c.g);
  int qb = to6(c.b);
  int cube = 16 + 36 * qr + 6 * qg + qb;
  int cr = kLevels[qr];
  int cg = kLevels[qg];
  int cb = kLevels[qb];
  if (cr == c.r && cg == c.g && cb == c.b) {
    return cube;
  }
  int avg = (c.r + c.g + c.b) / 3;
  // The ramp runs from 8 to 238 in steps of 10; without the upper bound an average of 255 would
  // give index 25, past the end of the table.
  int grey_idx = avg > 238 ? 23 : (avg < 3 ? 0 : (avg - 3) / 10);
  int grey = 8 + 10 * grey_idx;
  // For #a1a1aa, grey 168 is at distance 102 and the cube's (175, 175, 175) at 417, so the result
  // is 232 + 16 = 248. A tie goes to the cube.
  if (Distance2(c, grey, grey, grey) < Distance2(c, cr, cg, cb)) {
    return 232 + grey_idx;
  }
  return cube;
}

int NearestAnsi16(Color c) {
  int best = 0;
  int best_d = Distance2(c, kBasic[0].r, kBasic[0].g, kBasic[0].b);
  for (int i = 1; i < 16; ++i) {
    int d = Distance2(c, kBasic[i].r, kBasic[i].g, kBasic[i].b);
    if (d < best_d) {
      best = i;
      best_d = d;
    }
  }
  return best;
}

std::string ForegroundParams(Color c, Profile profile) {
  if (!c.set) {
    return {};
  }
  switch (profile) {
    case Profile::kNone:
    case Profile::kAttributes:
      return {};
    case Profile::kTrueColor:
      return "38;2;" + std::to_string(c.r) + ";" + std::to_string(c.g) + ";" + std::to_string(c.b);
    case Profile::kAnsi256:
      return "38;5;" + std::to_string(NearestAnsi256(c));
    case Profile::kAnsi16: {
      int i = NearestAnsi16(c);
      return std::to_string(i < 8 ? 30 + i : 90 + i - 8);
    }
  }
  return {};
}

}  // namespace keld::style
