// A tab-aligned column writer: cells end at tabs, each column as wide as its widest cell plus
// padding, over runs of consecutive lines that have that column. Widths count code points, and
// on a terminal or with styles on, escape sequences count nothing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "output/stream.h"

namespace keld::output {

/// Buffers text until Flush, then writes it with the cells of each column block padded.
/// A line's last cell (the text after its last tab) is not part of any column and is not padded.
/// Widths count UTF-8 code points of the cell's bytes; escape sequences count nothing when the
/// stream is a terminal or styles are on (the cells then hold our escape codes), else they count.
class TabWriter {
 public:
  /// Whether escape sequences count toward a cell's width.
  enum class Escapes { kCount, kSkip };

  /// `min_width` is the narrowest a column gets (padding included); `padding` is added to the
  /// widest cell; cells are padded with `pad_char`.
  TabWriter(Stream& out, int min_width, int padding, char pad_char);

  /// Adds text; cells end at '\t', lines at '\n'.
  void Write(std::string_view text);
  /// Lays out and writes everything written so far.
  void Flush();

 private:
  struct Line {
    std::vector<std::string> cells;  // the last one is the line's unterminated tail
    bool ended = false;              // ended by '\n'
  };

  void Format(std::string& out, std::size_t line0, std::size_t line1, std::size_t column);
  void WriteLines(std::string& out, std::size_t line0, std::size_t line1);

  Stream& out_;
  int min_width_;
  int padding_;
  char pad_char_;
  std::vector<Line> lines_;
  std::vector<int> widths_;
  Escapes escapes_ = Escapes::kCount;
};

}  // namespace keld::output
