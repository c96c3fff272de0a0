#include "output/tabwriter.h"

#include "output/color.h"
#include "text/utf8.h"

namespace keld::output {
namespace {

// Code points of s; with `skip`, escape sequences count nothing (a terminal shows none of them).
int CodePoints(std::string_view s, TabWriter::Escapes skip) {
  int n = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (skip == TabWriter::Escapes::kSkip && s[i] == '\x1b') {
      if (std::size_t len = text::EscapeSequenceLength(s, i); len > 0) {
        i += len - 1;
        continue;
      }
    }
    n += (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
  }
  return n;
}

}  // namespace

TabWriter::TabWriter(Stream& out, int min_width, int padding, char pad_char)
    : out_(out), min_width_(min_width), padding_(padding), pad_char_(pad_char) {}

void TabWriter::Write(std::string_view text) {
  for (char c : text) {
    if (lines_.empty() || lines_.back().ended) {
      lines_.push_back(Line{{std::string()}, false});
    }
    Line& line = lines_.back();
    if (c == '\t') {
      line.cells.emplace_back();
    } else if (c == '\n') {
      line.ended = true;
    } else {
      line.cells.back() += c;
    }
  }
}

void TabWriter::Flush() {
  std::string out;
  widths_.clear();
  // Escape codes are ours only when styles are on; a pipe without them gets the cells' bytes
  // counted as they are, as it always did.
  escapes_ = out_.IsTerminal() || Level() != ColorLevel::kNone ? Escapes::kSkip : Escapes::kCount;
  Format(out, 0, lines_.size(), 0);
  lines_.clear();
  out_.Write(out);
}

// Finds the blocks of consecutive lines that have a terminated cell in `column`, sizes the
// column per block, and lays out the next column inside each block.
void TabWriter::Format(std::string& out, std::size_t line0, std::size_t line1, std::size_t column) {
  std::size_t i = line0;
  while (i < line1) {
    if (column + 1 >= lines_[i].cells.size()) {
      ++i;
      continue;
    }
    WriteLines(out, line0, i);
    line0 = i;
    int width = min_width_;
    for (; i < line1 && column + 1 < lines_[i].cells.size(); ++i) {
      int w = CodePoints(lines_[i].cells[column], escapes_) + padding_;
      if (w > width) {
        width = w;
      }
    }
    widths_.push_back(width);
    Format(out, line0, i, column + 1);
    widths_.pop_back();
    line0 = i;
  }
  WriteLines(out, line0, line1);
}

void TabWriter::WriteLines(std::string& out, std::size_t line0, std::size_t line1) {
  for (std::size_t i = line0; i < line1; ++i) {
    const Line& line = lines_[i];
    for (std::size_t j = 0; j < line.cells.size(); ++j) {
      const std::string& cell = line.cells[j];
      out += cell;
      if (j + 1 < line.cells.size() && j < widths_.size()) {
        int pad = widths_[j] - CodePoints(cell, escapes_);
        if (pad > 0) {
          out.append(static_cast<std::size_t>(pad), pad_char_);
        }
      }
    }
    if (line.ended) {
      out += '\n';
    }
  }
}

}  // namespace keld::output
