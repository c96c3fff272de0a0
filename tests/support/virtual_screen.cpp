/*
 * Replays terminal output into rows of cells and gives back the text left on the screen. Feed
 * hands characters to Put and bracket sequences to Csi, which both work on the buffer that Active
 * returns; TextOf turns a buffer into lines. Nothing is carried over between calls of Feed, so
 * each piece must hold whole characters and sequences. Rows grow as needed and never wrap.
 */
#include "support/virtual_screen.h"

#include <algorithm>
#include <cstdlib>

#include "text/strings.h"
#include "text/utf8.h"
#include "text/width.h"

namespace keld::testing {

void VirtualScreen::Feed(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    Buffer& b = Active();
    if (c == '\x1b') {
      if (i + 1 < s.size() && s[i + 1] == '[') {
        std::size_t j = i + 2;
        while (j < s.size() && !(s[j] >= 0x40 && s[j] <= 0x7E)) {
          ++j;
        }
        if (j < s.size()) {
          Csi(s.substr(i + 2, j - i - 2), s[j]);
        }
        i = j + 1;
      } else {
        i += 2;  // other two-byte sequences: not used by the runtime
      }
      continue;
    }
    if (c == '\r') {
      b.col = 0;
    } else if (c == '\n') {
      // The column stays, so "ab\ncd" puts "cd" at column 2 of the next row.
      ++b.row;
      if (b.row >= static_cast<int>(b.lines.size())) {
        b.lines.resize(static_cast<std::size_t>(b.row) + 1);
      }
    } else if (c == '\b') {
      b.col = std::max(0, b.col - 1);
    } else if (c >= 0x20) {
      std::size_t len = c < 0x80 ? 1 : static_cast<std::size_t>(text::DecodeAt(s, i).len);
      std::string_view ch = s.substr(i, len);
      Put(ch, text::DisplayWidth(ch));
      i += len;
      continue;
    }
    ++i;
  }
}

void VirtualScreen::Put(std::string_view ch, int width) {
  Buffer& b = Active();
  auto& line = b.lines[static_cast<std::size_t>(b.row)];
  if (width == 0) {  // a combining mark joins the character before it
    if (b.col > 0 && static_cast<std::size_t>(b.col) <= line.size()) {
      // After a wide character this is its empty second cell, and the mark still follows it in the
      // text.
      line[static_cast<std::size_t>(b.col) - 1].append(ch);
    }
    return;
  }
  // Width 2 at column 5 needs 7 cells; a row of 3 is filled up with spaces.
  std::size_t need = static_cast<std::size_t>(b.col + width);
  if (line.size() < need) {
    line.resize(need, " ");
  }
  line[static_cast<std::size_t>(b.col)] = std::string(ch);
  if (width == 2) {
    line[static_cast<std::size_t>(b.col) + 1] = "";
  }
  b.col += width;
}

void VirtualScreen::Csi(std::string_view params, char final_byte) {
  Buffer& b = Active();
  if (!params.empty() && params[0] == '?') {
    bool on = final_byte == 'h';
    if (params == "?25") {
      cursor_visible_ = on;
    } else if (params == "?1049") {
      // A repeated switch-on must not wipe what the alternate screen shows.
      if (on && !in_alt_) {
        alt_ = Buffer{};
      }
      in_alt_ = on;
    }
    return;
  }
  // No number gives 0, which the cursor moves raise to 1.
  int n = std::atoi(std::string(params).c_str());
  auto& line = b.lines[static_cast<std::size_t>(b.row)];
  switch (final_byte) {
    case 'A':
      b.row = std::max(0, b.row - std::max(1, n));
      break;
    case 'B':
      b.row += std::max(1, n);
      // Rows must reach b.row, since Put and Csi index by it; this may move them, so line is not
      // used afterwards.
      b.lines.resize(std::max(b.lines.size(), static_cast<std::size_t>(b.row) + 1));
      break;
    case 'C':
      b.col += std::max(1, n);
      break;
    case 'D':
      b.col = std::max(0, b.col - std::max(1, n));
      break;
    case 'H':
      b.row = 0;
      b.col = 0;
      break;
    case 'K':
      if (static_cast<std::size_t>(b.col) < line.size()) {
        line.resize(static_cast<std::size_t>(b.col));
      }
      break;
    case 'J':
      if (n == 2) {
        // The row count stays, so b.row is still a valid index.
        b.lines.assign(b.lines.size(), {});
        break;
      }
      if (static_cast<std::size_t>(b.col) < line.size()) {
        line.resize(static_cast<std::size_t>(b.col));
      }
      b.lines.resize(static_cast<std::size_t>(b.row) + 1);
      break;
    default:
      break;  // colours and the rest do not change the text
  }
}

std::string VirtualScreen::TextOf(const Buffer& b) {
  std::vector<std::string> rows;
  for (const auto& line : b.lines) {
    std::string row;
    for (const auto& cell : line) {
      row += cell;
    }
    // Trailing blanks and trailing empty rows are dropped, so padding does not affect a
    // comparison.
    while (!row.empty() && row.back() == ' ') {
      row.pop_back();
    }
    rows.push_back(std::move(row));
  }
  while (!rows.empty() && rows.back().empty()) {
    rows.pop_back();
  }
  return text::JoinLines(rows);
}

}  // namespace keld::testing
