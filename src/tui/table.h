// The table renderer of the styled output form: byte-counted column widths capped at 50,
// a rule under the header, and alternating row colours.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "text/width.h"

namespace keld::tui {

/// The table as text, every line ending in "\n"; empty when `headers` is empty. Widths and cuts
/// count bytes; a cell over its column's width keeps (width - 3) bytes, cut on a character
/// boundary, and gets "...". Cells beyond the number of headers are ignored.
std::string RenderTable(const std::vector<std::string>& headers,
                        const std::vector<std::vector<std::string>>& rows);

/// `cell` followed by blanks up to `width` bytes; unchanged when it is that long already.
/// The table's name for text::PadBytes, which does the work.
inline std::string padRight(std::string_view cell, int width) {
  return text::PadBytes(cell, width > 0 ? static_cast<std::size_t>(width) : 0);
}

}  // namespace keld::tui
