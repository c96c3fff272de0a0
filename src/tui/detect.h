// The form a command prints in: JSON, bare values, styled (interactive) or plain.
// Reads the options and the environment (NO_COLOR, KELD_TUI); never looks at the terminal.
#pragma once

namespace keld::tui {

/// The forms of a command's output.
enum class Form { kJSON, kQuiet, kStyled, kPlain };

/// The global options that choose the form.
struct FormOptions {
  bool interactive = false;
  bool json = false;
  bool quiet = false;
  bool no_color = false;
};

/// True when the styled form is wanted: never with `json` or `quiet`; always with `interactive`;
/// otherwise only when not `no_color`, NO_COLOR is empty or unset, and KELD_TUI is exactly "1".
bool ShouldUseTUI(const FormOptions& options);

/// The first form that applies: JSON, then quiet, then styled (ShouldUseTUI), then plain.
Form ChooseForm(const FormOptions& options);

}  // namespace keld::tui
