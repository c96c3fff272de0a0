#include "tui/views/cells.h"

#include "text/terminal_filter.h"

namespace keld::tui::views {

std::string Visible(std::string_view s) {
  // Colours too: a cell is cut by bytes, which must never fall inside an escape sequence.
  return text::SanitizeOneLine(s, text::StyleSequences::kShow);
}

}  // namespace keld::tui::views
