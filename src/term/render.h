// Turning views into the bytes a terminal needs: inline (redrawing over its own previous lines)
// or in the alternate screen. Pure string work, so frames are tested without a terminal.
#pragma once

#include <string>
#include <string_view>

namespace keld::term {

/// Where a program draws.
enum class Screen { kInline, kAlternate };

/// `line` cut to `width` cells; escape sequences are kept, so colours still end properly.
std::string FitToWidth(std::string_view line, int width);

/// Keeps track of what is on screen and writes each frame over the last one.
class Renderer {
 public:
  explicit Renderer(Screen screen) : screen_(screen) {}

  /// Bytes that prepare the screen: hide the cursor (and enter the alternate screen).
  std::string Start() const;

  /// Bytes that replace the last frame by `view`, whose lines are separated by "\n".
  /// A positive `width` cuts long lines; a positive `height` keeps only the last lines.
  std::string Frame(std::string_view view, int width, int height);

  /// Bytes that hand the terminal back: the last frame stays (inline) with the cursor on a fresh
  /// line below it, the cursor is shown and the alternate screen left.
  std::string Stop() const;

 private:
  Screen screen_;
  int lines_ = 0;                // lines of the last frame; the cursor rests on the last one
  bool last_line_empty_ = true;  // an empty last line already is the fresh line
};

}  // namespace keld::term
