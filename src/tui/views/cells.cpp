#include "tui/views/cells.h"

#include <algorithm>

#include "text/terminal_filter.h"
#include "text/utf8.h"
#include "text/width.h"

namespace keld::tui::views {

std::string Visible(std::string_view s) {
  // Colours too: a cell is cut by bytes, which must never fall inside an escape sequence.
  return text::SanitizeOneLine(s, text::StyleSequences::kShow);
}

std::vector<std::string> WrapColumns(std::string_view s, int columns, int max_lines) {
  std::vector<std::string> lines(1);
  if (columns <= 0) {
    lines.back() = std::string(s);
    return lines;
  }
  int used = 0;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len = static_cast<std::size_t>(text::DecodeAt(s, i).len);
    std::string_view ch = s.substr(i, len);
    int w = text::DisplayWidth(ch);
    if (used + w > columns && used > 0) {
      if (static_cast<int>(lines.size()) == max_lines) {
        // No line left: the last one ends with a mark that the text goes on, in its last column.
        std::string& last = lines.back();
        while (!last.empty() && used + 1 > columns) {
          std::size_t back = last.size() - 1;
          while (back > 0 && (static_cast<unsigned char>(last[back]) & 0xC0) == 0x80) {
            --back;
          }
          used -= text::DisplayWidth(std::string_view(last).substr(back));
          last.erase(back);
        }
        last += "…";
        return lines;
      }
      lines.emplace_back();
      used = 0;
    }
    lines.back() += ch;
    used += w;
    i += len;
  }
  return lines;
}

std::string ErrorLines(std::string_view text, int width, const style::Style& look) {
  constexpr std::string_view kFirst = "  Error: ";
  constexpr std::string_view kNext = "         ";  // under the text
  constexpr int kMaxLines = 5;
  const int columns = width > 0 ? std::max(width - static_cast<int>(kFirst.size()), 10) : 0;
  std::string out;
  std::vector<std::string> lines = WrapColumns(Visible(text), columns, kMaxLines);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) {
      out += "\n";
    }
    out += look.Render(std::string(i == 0 ? kFirst : kNext) + lines[i]);
  }
  return out;
}

}  // namespace keld::tui::views
