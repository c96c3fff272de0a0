// The coloured-text facility of the plain output form: ANSI bold, faint and four colours,
// the detection of how much of that each stream shows, and the switch that turns it all off.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace keld::output {

/// The stream a coloured text is bound for; each follows whether it is a terminal itself.
enum class Target { kOut, kErr };

/// How much styling a stream shows.
enum class ColorLevel {
  kNone,        ///< no escape sequence at all
  kAttributes,  ///< bold and faint, no colour (NO_COLOR)
  kColor,       ///< everything
};

/// Looks up an environment variable; returns nullptr when it is unset.
using Getenv = std::function<const char*(const char*)>;

/// The level for a stream: nothing with TERM "dumb", or when the stream is no terminal and
/// CLICOLOR_FORCE is unset or "0"; no colour with a non-empty NO_COLOR; else everything.
ColorLevel DetectColor(bool is_terminal, const Getenv& env);

/// The level in effect for `target`: detected once per stream, unless the switch or a test says
/// otherwise.
ColorLevel Level(Target target = Target::kOut);

/// Whether colour is on for `target` (the level is kColor).
bool ColorEnabled(Target target = Target::kOut);

/// Turns every style off for the rest of the process (the --no-color option).
void DisableColor();

/// Overrides the start-up detection of both streams, for tests: everything on or nothing.
void SetColorForTesting(bool on);

std::string Bold(std::string_view s, Target t = Target::kOut);    ///< ESC[1m ... ESC[22m
std::string Dim(std::string_view s, Target t = Target::kOut);     ///< ESC[2m ... ESC[22m
std::string Green(std::string_view s, Target t = Target::kOut);   ///< ESC[32m ... ESC[0m
std::string Red(std::string_view s, Target t = Target::kOut);     ///< ESC[31m ... ESC[0m
std::string Yellow(std::string_view s, Target t = Target::kOut);  ///< ESC[33m ... ESC[0m
std::string Cyan(std::string_view s, Target t = Target::kOut);    ///< ESC[36m ... ESC[0m

}  // namespace keld::output
