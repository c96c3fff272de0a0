/*
 * Picks a command's output form: ChooseForm settles JSON and quiet itself, then lets ShouldUseTUI
 * decide between styled and plain.
 */
#include "tui/detect.h"

#include <cstdlib>
#include <string_view>

namespace keld::tui {

bool ShouldUseTUI(const FormOptions& options) {
  if (options.json || options.quiet) {
    return false;
  }
  if (options.interactive) {
    return true;
  }
  if (options.no_color) {
    return false;
  }
  if (const char* nc = std::getenv("NO_COLOR"); nc != nullptr && *nc != '\0') {
    return false;
  }
  const char* tui = std::getenv("KELD_TUI");
  // The null test must come first, since building a string_view from a null pointer is undefined.
  return tui != nullptr && std::string_view(tui) == "1";
}

Form ChooseForm(const FormOptions& options) {
  if (options.json) {
    return Form::kJSON;
  }
  if (options.quiet) {
    return Form::kQuiet;
  }
  return ShouldUseTUI(options) ? Form::kStyled : Form::kPlain;
}

}  // namespace keld::tui
