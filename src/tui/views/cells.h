// The form the dashboard's tabs show service text in: one harmless line with every control
// character visible. Cells are cut and padded with the helpers of text/width.h.
#pragma once

#include <string>
#include <string_view>

namespace keld::tui::views {

/// `s` as one harmless line: every control character (line feed, carriage return, tab, ESC
/// included) in caret form ("^J", "^M", "^I", "^["), C1 controls and bidirectional overrides
/// as "<U+XXXX>", invalid UTF-8 as U+FFFD; the terminal filter's forms, with nothing let through.
std::string Visible(std::string_view s);

}  // namespace keld::tui::views
