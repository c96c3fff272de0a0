// Text helpers the dashboard's tabs share: the one-line visible form of service text, the
// cut of a cell to its column, the padding of a cell by characters and the wrapped error text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "style/style.h"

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

/// `s` in lines of at most `columns` display columns, broken between characters; past
/// `max_lines` the last line is cut and ends with "…". With `columns` 0 or less, one line.
std::vector<std::string> WrapColumns(std::string_view s, int columns, int max_lines);

/// The error line of a tab, "  Error: " and `text` (in its visible form), wrapped to `width`
/// columns over at most five lines, the later ones indented under the text, each line in
/// `look`; one line when the width is not known yet (0).
std::string ErrorLines(std::string_view text, int width, const style::Style& look);

}  // namespace keld::tui::views
