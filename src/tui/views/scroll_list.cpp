/*
 * Keeps a list's cursor and visible window consistent by value: a move edits a copy and leaves the
 * original untouched, so callers must keep the result. Moves set the cursor, and sometimes the
 * offset, then rely on Shown to pull the window back over the cursor. Home skips that step because
 * cursor and offset 0 already agree. PageMove maps key names onto these moves.
 */
#include "tui/views/scroll_list.h"

#include <algorithm>

namespace keld::tui::views {

ScrollList::ScrollList(int page) : page_(std::max(page, 1)) {}

int ScrollList::end() const { return std::min(length_, offset_ + page_); }

ScrollList ScrollList::Shown() const {
  ScrollList next = *this;
  if (next.cursor_ < next.offset_) {
    next.offset_ = next.cursor_;
  }
  // With page 16 and offset 0, cursor 16 gives offset 1. Since page_ is at least 1, this cannot
  // undo the adjustment above.
  if (next.cursor_ >= next.offset_ + next.page_) {
    next.offset_ = next.cursor_ - next.page_ + 1;
  }
  return next;
}

ScrollList ScrollList::Up() const {
  if (cursor_ <= 0) {
    return *this;
  }
  ScrollList next = *this;
  --next.cursor_;
  return next.Shown();
}

ScrollList ScrollList::Down() const {
  // Also covers an empty list, where cursor 0 is past -1.
  if (cursor_ >= length_ - 1) {
    return *this;
  }
  ScrollList next = *this;
  ++next.cursor_;
  return next.Shown();
}

ScrollList ScrollList::PageUp() const {
  ScrollList next = *this;
  next.cursor_ = std::max(cursor_ - page_, 0);
  next.offset_ = std::max(offset_ - page_, 0);
  return next.Shown();
}

ScrollList ScrollList::PageDown() const {
  ScrollList next = *this;
  int last = std::max(length_ - 1, 0);
  next.cursor_ = std::min(cursor_ + page_, last);
  // The shown rows move on by a page, but never so far that the last page is not full.
  next.offset_ = std::max(std::min(offset_ + page_, length_ - page_), offset_);
  return next.Shown();
}

ScrollList ScrollList::Home() const {
  ScrollList next = *this;
  next.cursor_ = 0;
  next.offset_ = 0;
  return next;
}

ScrollList ScrollList::End() const { return Select(length_ - 1); }

ScrollList ScrollList::Select(int index) const {
  ScrollList next = *this;
  // The inner max keeps the upper bound at 0 for an empty list, since std::clamp requires low <=
  // high; End then passes -1 and gets 0.
  next.cursor_ = std::clamp(index, 0, std::max(length_ - 1, 0));
  return next.Shown();
}

ScrollList ScrollList::WithLength(int length) const {
  ScrollList next = *this;
  next.length_ = std::max(length, 0);
  // Shrinking 40 rows to 12 with cursor 30 and offset 15 gives cursor 11, and Shown lowers the
  // offset to 11.
  if (next.cursor_ >= next.length_) {
    next.cursor_ = std::max(next.length_ - 1, 0);
  }
  return next.Shown();
}

ScrollList ScrollList::WithPage(int page) const {
  ScrollList next = *this;
  next.page_ = std::max(page, 1);
  return next.Shown();
}

ScrollList ScrollList::InsertedAtTop(int count) const {
  if (count <= 0) {
    return *this;
  }
  ScrollList next = *this;
  next.length_ += count;
  // An empty list has no row to follow, so the cursor stays at 0, the first new row.
  if (length_ > 0) {
    next.cursor_ += count;
  }
  if (offset_ > 0) {
    next.offset_ += count;
  }
  return next.Shown();
}

std::optional<ScrollList> PageMove(const ScrollList& list, std::string_view key) {
  if (key == "pgup") {
    return list.PageUp();
  }
  if (key == "pgdown") {
    return list.PageDown();
  }
  if (key == "home" || key == "g") {
    return list.Home();
  }
  if (key == "end" || key == "G") {
    return list.End();
  }
  return std::nullopt;
}

}  // namespace keld::tui::views
