// Text styles for the terminal: foreground colour, bold, underline, crossed-out, padding, a border.
// Owns Style, Border and the rendering of a text (one or several lines) with a style.
#pragma once

#include <string>
#include <string_view>

#include "style/color.h"

namespace keld::style {

/// The characters of a frame: edges and corners.
struct Border {
  std::string_view top;
  std::string_view bottom;
  std::string_view left;
  std::string_view right;
  std::string_view top_left;
  std::string_view top_right;
  std::string_view bottom_left;
  std::string_view bottom_right;
};

/// The rounded frame: "╭─╮", "│ │", "╰─╯".
inline constexpr Border kRoundedBorder{"─", "─", "│", "│", "╭", "╮", "╰", "╯"};

/// Which sides of a border are drawn.
struct Sides {
  bool top = true;
  bool right = true;
  bool bottom = true;
  bool left = true;
};

/// An immutable style; each setter returns a changed copy, so styles can be constants.
class Style {
 public:
  constexpr Style() = default;

  /// Foreground colour as "#rrggbb"; a malformed value means no colour.
  constexpr Style Foreground(std::string_view hex) const {
    Style s = *this;
    s.fg_ = ParseHex(hex);
    return s;
  }
  /// Bold on or off.
  constexpr Style Bold(bool on) const {
    Style s = *this;
    s.bold_ = on;
    return s;
  }
  /// Underline on or off.
  constexpr Style Underline(bool on) const {
    Style s = *this;
    s.underline_ = on;
    return s;
  }
  /// Crossed-out (struck through) on or off.
  constexpr Style CrossedOut(bool on) const {
    Style s = *this;
    s.crossed_out_ = on;
    return s;
  }
  /// A border of the given kind on the given sides.
  constexpr Style WithBorder(const Border& border, Sides sides = {}) const {
    Style s = *this;
    s.border_ = border;
    s.sides_ = sides;
    s.has_border_ = true;
    return s;
  }
  /// The border's colour as "#rrggbb".
  constexpr Style BorderForeground(std::string_view hex) const {
    Style s = *this;
    s.border_fg_ = ParseHex(hex);
    return s;
  }
  /// Padding: lines above and below, cells left and right.
  constexpr Style Padding(int vertical, int horizontal) const {
    return Padding(vertical, horizontal, vertical, horizontal);
  }
  /// Padding of each side separately, clockwise from the top.
  constexpr Style Padding(int top, int right, int bottom, int left) const {
    Style s = *this;
    s.pad_top_ = top;
    s.pad_right_ = right;
    s.pad_bottom_ = bottom;
    s.pad_left_ = left;
    return s;
  }

  /// Renders `text` in the process-wide colour profile.
  std::string Render(std::string_view text) const;

  /// Renders `text` in `profile`. Several lines are first made a rectangle (padded to the widest
  /// by display width), then padded, then framed; text attributes are applied line by line.
  std::string Render(std::string_view text, Profile profile) const;

  constexpr Color foreground() const { return fg_; }
  constexpr bool bold() const { return bold_; }
  constexpr bool underline() const { return underline_; }
  constexpr bool crossed_out() const { return crossed_out_; }
  constexpr bool has_border() const { return has_border_; }

 private:
  Color fg_;
  bool bold_ = false;
  bool underline_ = false;
  bool crossed_out_ = false;
  bool has_border_ = false;
  Border border_;
  Sides sides_;
  Color border_fg_;
  int pad_top_ = 0;
  int pad_right_ = 0;
  int pad_bottom_ = 0;
  int pad_left_ = 0;
};

}  // namespace keld::style
