/*
 * Builds each frame as one string of text and control sequences for the caller to write out. Frame
 * starts from where the previous one left the cursor, then records its own line count for the next
 * Frame and whether its last line was empty for Stop. The returned strings must therefore reach
 * the terminal complete and in order.
 */
#include "term/render.h"

#include <vector>

#include "text/strings.h"
#include "text/utf8.h"
#include "text/width.h"

namespace keld::term {
std::string FitToWidth(std::string_view line, int width) {
  if (text::DisplayWidth(line) <= width) {
    return std::string(line);
  }
  std::string out;
  int used = 0;
  // Scanning goes on after the width is used up, so that escapes behind the cut are still copied.
  for (std::size_t i = 0; i < line.size();) {
    if (std::size_t n = text::EscapeSequenceLength(line, i); n > 0) {
      out.append(line.substr(i, n));
      i += n;
      continue;
    }
    std::size_t len = static_cast<unsigned char>(line[i]) < 0x80
                          ? 1
                          : static_cast<std::size_t>(text::DecodeAt(line, i).len);
    std::string_view ch = line.substr(i, len);
    int w = text::DisplayWidth(ch);
    if (used + w <= width) {
      out.append(ch);
      used += w;
    }
    i += len;
  }
  return out;
}

std::string Renderer::Start() const {
  return screen_ == Screen::kAlternate ? "\x1b[?1049h\x1b[2J\x1b[H\x1b[?25l" : "\x1b[?25l";
}

std::string Renderer::Frame(std::string_view view, int width, int height) {
  std::vector<std::string_view> lines = text::SplitLines(view);
  if (height > 0 && lines.size() > static_cast<std::size_t>(height)) {
    // Drops lines from the top: 5 lines at height 2 lose the first 3.
    lines.erase(lines.begin(), lines.end() - height);
  }
  std::string out;
  if (screen_ == Screen::kAlternate) {
    out += "\x1b[H";
  } else {
    // The cursor rests on the last line, so after 3 lines it climbs 2. A single line needs no
    // move, and a count of 0 must not be sent, as terminals read it as 1.
    if (lines_ > 1) {
      out += "\x1b[" + std::to_string(lines_ - 1) + "A";
    }
    out += '\r';
  }
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) {
      out += "\r\n";
    }
    out += width > 0 ? FitToWidth(lines[i], width) : std::string(lines[i]);
    out += "\x1b[K";
  }
  if (screen_ == Screen::kAlternate || static_cast<int>(lines.size()) < lines_) {
    out += "\x1b[J";
  }
  lines_ = static_cast<int>(lines.size());
  // back() is valid because SplitLines returns at least one line, even for an empty view.
  last_line_empty_ = lines.back().empty();
  return out;
}

std::string Renderer::Stop() const {
  if (screen_ == Screen::kAlternate) {
    return "\x1b[?25h\x1b[?1049l";
  }
  return last_line_empty_ ? "\x1b[?25h" : "\r\n\x1b[?25h";
}

}  // namespace keld::term
