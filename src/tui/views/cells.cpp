#include "tui/views/cells.h"

#include "text/terminal_filter.h"
#include "text/utf8.h"

namespace keld::tui::views {

std::string Visible(std::string_view s) {
  // The filter keeps line feeds, tabs and colour sequences, which are fine in our own text but
  // not inside one line from the service: put every C0 control and DEL in caret form first
  // (they are single bytes in UTF-8), then let the filter handle the rest.
  std::string caret;
  caret.reserve(s.size());
  for (char c : s) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) {
      caret += '^';
      caret += static_cast<char>(b == 0x7F ? '?' : b + 0x40);
    } else {
      caret += c;
    }
  }
  if (text::IsTerminalSafe(caret)) {
    return caret;
  }
  return text::SanitizeForTerminal(caret);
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
