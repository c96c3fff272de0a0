// Test support: a small terminal emulator that replays what a program wrote and tells what the
// screen then shows (cursor moves, erases, alternate screen, cursor visibility; colours ignored).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace keld::testing {

/// A screen without a height limit, fed the bytes a program wrote.
class VirtualScreen {
 public:
  /// Replays `bytes` (whole escape sequences only).
  void Feed(std::string_view bytes);

  /// The main screen: lines without trailing blanks, trailing empty lines dropped, joined by "\n".
  std::string Text() const { return TextOf(main_); }

  /// The alternate screen, in the same form.
  std::string AlternateText() const { return TextOf(alt_); }

  /// True while the alternate screen is shown.
  bool alternate() const { return in_alt_; }

  /// True when the cursor was last left visible.
  bool cursor_visible() const { return cursor_visible_; }

  /// The cursor's row and column on the shown screen, from 0.
  int row() const { return Active().row; }
  int col() const { return Active().col; }

 private:
  struct Buffer {
    std::vector<std::vector<std::string>> lines{1};  // one string per cell ("" right of wide)
    int row = 0;
    int col = 0;
  };
  static std::string TextOf(const Buffer& b);
  Buffer& Active() { return in_alt_ ? alt_ : main_; }
  const Buffer& Active() const { return in_alt_ ? alt_ : main_; }
  void Put(std::string_view ch, int width);
  void Csi(std::string_view params, char final_byte);

  Buffer main_;
  Buffer alt_;
  bool in_alt_ = false;
  bool cursor_visible_ = true;
};

}  // namespace keld::testing
