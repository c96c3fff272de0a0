// The cursor and scroll position of a list the tabs show: a value that moves by line, by page
// and to either end, and keeps the cursor's row inside the rows that fit.
#pragma once

#include <optional>
#include <string_view>

namespace keld::tui::views {

/// A cursor over `length` rows of which `page` fit, the first shown at `offset`. Every move
/// returns a moved copy whose cursor's row is shown; the cursor stays on a row of the list
/// (0 when the list is empty).
class ScrollList {
 public:
  /// An empty list, cursor and offset 0, `page` rows fitting (at least 1).
  explicit ScrollList(int page = 1);

  /// Index of the highlighted row.
  int cursor() const { return cursor_; }
  /// Index of the first row shown.
  int offset() const { return offset_; }
  /// The number of rows.
  int length() const { return length_; }
  /// The number of rows that fit.
  int page() const { return page_; }
  /// One past the last row shown: min(length, offset + page).
  int end() const;

  /// One row up, unless on the first.
  ScrollList Up() const;
  /// One row down, unless on the last.
  ScrollList Down() const;
  /// A page up: the cursor and the shown rows move back by a page, stopping at the first row.
  ScrollList PageUp() const;
  /// A page down: the cursor and the shown rows move on by a page, stopping at the last row.
  ScrollList PageDown() const;
  /// The first row, shown from the top.
  ScrollList Home() const;
  /// The last row, shown at the bottom.
  ScrollList End() const;
  /// Row `index` (clamped to the list).
  ScrollList Select(int index) const;

  /// The same position over a list of `length` rows: a cursor beyond the new end goes to the
  /// last row; the shown rows otherwise stay where they were.
  ScrollList WithLength(int length) const;
  /// The same position with `page` rows fitting (at least 1).
  ScrollList WithPage(int page) const;
  /// `count` rows put in front of the list: the cursor stays on its row; the shown rows stay
  /// too, except at the top, where the new rows come into view.
  ScrollList InsertedAtTop(int count) const;

 private:
  // Moves the offset the least so the cursor's row is shown.
  ScrollList Shown() const;

  int cursor_ = 0;
  int offset_ = 0;
  int length_ = 0;
  int page_ = 1;
};

/// The paging keys every list shares: "pgup" and "pgdown" move by a page, "home" or "g" to
/// the first row, "end" or "G" to the last. None for any other key.
std::optional<ScrollList> PageMove(const ScrollList& list, std::string_view key);

}  // namespace keld::tui::views
