/*
 * Lays out a table in two passes: it first converts the cells to their displayed form and measures
 * each column, then draws the header, the rule and the rows with those widths. Text is cut and
 * padded before it is coloured, so escape codes don't count towards a width.
 */
#include "tui/table.h"

#include <algorithm>

#include "output/output.h"
#include "text/strings.h"
#include "text/width.h"
#include "tui/theme.h"

namespace keld::tui {
namespace {

constexpr std::size_t kMaxWidth = 50;

}  // namespace

std::string RenderTable(const std::vector<std::string>& headers,
                        const std::vector<std::vector<std::string>>& rows) {
  if (headers.empty()) {
    return {};
  }
  const style::Style header_look = style::Style().Foreground(ColorAccent).Bold(true);
  const style::Style rule_look = style::Style().Foreground(ColorMuted);
  const style::Style even_look = style::Style().Foreground(ColorText);
  const style::Style odd_look = style::Style().Foreground(ColorMuted);

  // Cells in the form standard output shows them (one line each), so widths measure that.
  std::vector<std::string> titles;
  titles.reserve(headers.size());
  for (const auto& h : headers) {
    titles.push_back(output::OneLine(h));
  }
  std::vector<std::vector<std::string>> cells(rows.size());
  for (std::size_t r = 0; r < rows.size(); ++r) {
    // Dropping surplus cells here also keeps every column index within `widths` in the loops
    // below.
    for (std::size_t c = 0; c < rows[r].size() && c < headers.size(); ++c) {
      cells[r].push_back(output::OneLine(rows[r][c]));
    }
  }

  std::vector<std::size_t> widths;
  widths.reserve(titles.size());
  for (const auto& h : titles) {
    widths.push_back(h.size());
  }
  for (const auto& row : cells) {
    for (std::size_t c = 0; c < row.size(); ++c) {
      widths[c] = std::max(widths[c], row[c].size());
    }
  }
  // Capped after measuring, titles included. A title over 50 bytes is still printed whole, because
  // padRight does not shorten.
  for (auto& w : widths) {
    w = std::min(w, kMaxWidth);
  }

  std::string out = "  ";
  for (std::size_t c = 0; c < headers.size(); ++c) {
    if (c > 0) {
      out += "  ";
    }
    out += header_look.Render(padRight(titles[c], static_cast<int>(widths[c])));
  }
  out += "\n";

  std::string rule;
  for (std::size_t c = 0; c < widths.size(); ++c) {
    if (c > 0) {
      // Spans the two blanks between columns, so the rule is unbroken: widths 12 and 4 give 12 + 2
      // + 4 = 18 dashes.
      rule += "──";
    }
    rule += text::Repeat("─", widths[c]);
  }
  out += "  " + rule_look.Render(rule) + "\n";

  for (std::size_t r = 0; r < cells.size(); ++r) {
    const style::Style& look = r % 2 == 0 ? even_look : odd_look;
    out += "  ";
    for (std::size_t c = 0; c < headers.size(); ++c) {
      if (c > 0) {
        out += "  ";
      }
      std::string cell =
          c < cells[r].size() ? text::CutBytes(cells[r][c], widths[c], "...") : std::string();
      out += look.Render(padRight(cell, static_cast<int>(widths[c])));
    }
    out += "\n";
  }
  return out;
}

}  // namespace keld::tui
