#include "tui/views/cells.h"

#include "text/terminal_filter.h"
#include "text/utf8.h"

namespace keld::tui::views {

std::string Visible(std::string_view s) {
  // Colours too: a cell is cut by bytes, which must never fall inside an escape sequence.
  return text::SanitizeOneLine(s, text::StyleSequences::kShow);
}

std::string CutCell(std::string_view s, std::size_t column) {
  if (s.size() <= column) {
    return std::string(s);
  }
  std::string out(text::CutBytes(s, column >= 2 ? column - 2 : 0));
  out += "..";
  return out;
}

std::string PadRight(std::string_view s, int width) {
  int chars = 0;
  for (std::size_t i = 0; i < s.size(); i += static_cast<std::size_t>(text::DecodeAt(s, i).len)) {
    ++chars;
  }
  std::string out(s);
  if (chars < width) {
    out.append(static_cast<std::size_t>(width - chars), ' ');
  }
  return out;
}

}  // namespace keld::tui::views
