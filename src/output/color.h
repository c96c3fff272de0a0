// The coloured-text facility of the plain output form: ANSI bold, faint and four colours,
// and the process-wide switch that turns them off.
#pragma once

#include <string>
#include <string_view>

namespace keld::output {

/// Whether colour is on: NO_COLOR empty or unset, TERM not "dumb", standard output a terminal,
/// and the switch not used. The environment and terminal are looked at once.
bool ColorEnabled();

/// Turns colour off for the rest of the process (the --no-color option).
void DisableColor();

/// Overrides the start-up detection, for tests.
void SetColorForTesting(bool on);

std::string Bold(std::string_view s);    ///< ESC[1m ... ESC[22m
std::string Dim(std::string_view s);     ///< ESC[2m ... ESC[22m
std::string Green(std::string_view s);   ///< ESC[32m ... ESC[0m
std::string Red(std::string_view s);     ///< ESC[31m ... ESC[0m
std::string Yellow(std::string_view s);  ///< ESC[33m ... ESC[0m
std::string Cyan(std::string_view s);    ///< ESC[36m ... ESC[0m

}  // namespace keld::output
