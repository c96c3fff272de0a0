#include "tui/views/cells.h"

#include <algorithm>
#include <vector>

#include "text/terminal_filter.h"
#include "text/width.h"

namespace keld::tui::views {

std::string Visible(std::string_view s) {
  // Colours too: a cell is cut by bytes, which must never fall inside an escape sequence.
  return text::SanitizeOneLine(s, text::StyleSequences::kShow);
}

std::string ErrorLines(std::string_view text, int width, const style::Style& look) {
  constexpr std::string_view kFirst = "  Error: ";
  constexpr std::string_view kNext = "         ";  // under the text
  constexpr int kMaxLines = 5;
  const int columns = width > 0 ? std::max(width - static_cast<int>(kFirst.size()), 10) : 0;
  std::string out;
  std::vector<std::string> lines = text::WrapColumns(Visible(text), columns, kMaxLines);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) {
      out += "\n";
    }
    out += look.Render(std::string(i == 0 ? kFirst : kNext) + lines[i]);
  }
  return out;
}

}  // namespace keld::tui::views
