// Text helpers the dashboard's tabs share: the one-line visible form of service text, the
// cut of a cell to its column and the padding of a cell by characters.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace keld::tui::views {

/// `s` as one harmless line: every control character (line feed, carriage return, tab, ESC
/// included) in caret form ("^J", "^M", "^I", "^["), C1 controls and bidirectional overrides
/// as "<U+XXXX>", invalid UTF-8 as U+FFFD; the terminal filter's forms, with nothing let through.
std::string Visible(std::string_view s);

/// `s` when it has at most `column` bytes, else its first `column` − 2 bytes (moved back to a
/// character boundary) followed by "..".
std::string CutCell(std::string_view s, std::size_t column);

/// `s` followed by blanks up to `width` characters (code points); longer text stays whole.
std::string PadRight(std::string_view s, int width);

}  // namespace keld::tui::views
