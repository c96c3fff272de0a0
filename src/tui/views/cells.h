// The form the dashboard's tabs show service text in (one harmless line with every control
// character visible) and their error lines; cells are cut, padded and wrapped with text/width.h.
#pragma once

#include <string>
#include <string_view>

#include "style/style.h"

namespace keld::tui::views {

/// `s` as one harmless line: every control character (line feed, carriage return, tab, ESC
/// included) in caret form ("^J", "^M", "^I", "^["), C1 controls and bidirectional overrides
/// as "<U+XXXX>", invalid UTF-8 as U+FFFD; the terminal filter's forms, with nothing let through.
std::string Visible(std::string_view s);

/// The error line of a tab, "  Error: " and `text` (in its visible form), wrapped to `width`
/// columns over at most five lines, the later ones indented under the text, each line in
/// `look`; one line when the width is not known yet (0).
std::string ErrorLines(std::string_view text, int width, const style::Style& look);

}  // namespace keld::tui::views
