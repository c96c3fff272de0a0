// The decision whether a command prints in the styled (interactive) form.
// Reads the options and the environment (NO_COLOR, KELD_TUI); never looks at the terminal.
#pragma once

namespace keld::tui {

/// True when the styled form is wanted: never with `json` or `quiet`; always with `interactive`;
/// otherwise only when not `noColor`, NO_COLOR is empty or unset, and KELD_TUI is exactly "1".
bool ShouldUseTUI(bool interactive, bool json, bool quiet, bool noColor);

}  // namespace keld::tui
