#include "tui/views/scroll_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace keld::tui::views {
namespace {

// A list of `length` rows with `page` fitting, moved to `cursor` by single steps down.
ScrollList At(int length, int page, int cursor) {
  ScrollList l = ScrollList(page).WithLength(length);
  for (int i = 0; i < cursor; ++i) {
    l = l.Down();
  }
  return l;
}

TEST(ScrollList, MovesKeepTheCursorOnAShownRow) {
  struct Case {
    std::string name;
    ScrollList from;
    ScrollList (ScrollList::*move)() const;
    int cursor;
    int offset;
  };
  const std::vector<Case> cases = {
      {"down from the last shown row scrolls by one", At(20, 16, 15), &ScrollList::Down, 16, 1},
      {"down on the last row stays", At(5, 16, 4), &ScrollList::Down, 4, 0},
      {"up on the first row stays", At(5, 16, 0), &ScrollList::Up, 0, 0},
      {"up above the first shown row scrolls", At(20, 16, 16).Up().Up(), &ScrollList::Up, 13, 1},
      {"page down moves cursor and rows by a page", At(100, 10, 3), &ScrollList::PageDown, 13, 10},
      {"page down stops on the last row", At(25, 10, 12), &ScrollList::PageDown, 22, 13},
      {"page down never scrolls past a full last page", At(25, 10, 20), &ScrollList::PageDown, 24,
       15},
      {"page down in a short list goes to its end", At(5, 10, 1), &ScrollList::PageDown, 4, 0},
      {"page up moves cursor and rows back by a page", At(100, 10, 25), &ScrollList::PageUp, 15, 6},
      {"page up stops on the first row", At(100, 10, 4), &ScrollList::PageUp, 0, 0},
      {"home goes to the top", At(100, 10, 55), &ScrollList::Home, 0, 0},
      {"end shows the last row at the bottom", At(100, 10, 3), &ScrollList::End, 99, 90},
      {"end in a short list", At(4, 10, 0), &ScrollList::End, 3, 0},
      {"end of an empty list", At(0, 10, 0), &ScrollList::End, 0, 0},
      {"page down on an empty list", At(0, 10, 0), &ScrollList::PageDown, 0, 0},
  };
  for (const Case& c : cases) {
    ScrollList got = (c.from.*c.move)();
    EXPECT_EQ(got.cursor(), c.cursor) << c.name;
    EXPECT_EQ(got.offset(), c.offset) << c.name;
    EXPECT_LE(got.offset(), got.cursor()) << c.name;
    EXPECT_LT(got.cursor(), std::max(got.offset() + got.page(), 1)) << c.name;
  }
}

TEST(ScrollList, ANewLengthKeepsThePositionWhileTheCursorFits) {
  // Fewer rows than the cursor's index: the cursor goes to the new last row, which is shown.
  ScrollList shrunk = At(40, 16, 30).WithLength(12);
  EXPECT_EQ(shrunk.cursor(), 11);
  EXPECT_EQ(shrunk.offset(), 11);
  EXPECT_EQ(shrunk.end(), 12);
  // The cursor still fits: nothing moves, the shown rows included.
  ScrollList same = At(40, 16, 30).WithLength(35);
  EXPECT_EQ(same.cursor(), 30);
  EXPECT_EQ(same.offset(), 15);
  // An empty list puts the cursor at 0.
  ScrollList empty = At(40, 16, 30).WithLength(0);
  EXPECT_EQ(empty.cursor(), 0);
  EXPECT_EQ(empty.offset(), 0);
  EXPECT_EQ(empty.end(), 0);
}

TEST(ScrollList, FewerRowsFittingScrollToTheCursor) {
  ScrollList l = At(40, 16, 15).WithPage(4);
  EXPECT_EQ(l.cursor(), 15);
  EXPECT_EQ(l.offset(), 12);
  EXPECT_EQ(l.end(), 16);
  EXPECT_EQ(ScrollList(0).page(), 1) << "at least one row fits";
}

TEST(ScrollList, RowsPutInFrontKeepTheCursorOnItsRow) {
  // At the top the new rows come into view above the cursor's row.
  ScrollList top = At(10, 5, 2).InsertedAtTop(1);
  EXPECT_EQ(top.length(), 11);
  EXPECT_EQ(top.cursor(), 3);
  EXPECT_EQ(top.offset(), 0);
  // Scrolled down, the shown rows stay the same rows.
  ScrollList scrolled = At(20, 5, 12).InsertedAtTop(2);
  EXPECT_EQ(scrolled.cursor(), 14);
  EXPECT_EQ(scrolled.offset(), 10);
  // Into an empty list: the cursor is on the first new row.
  ScrollList first = ScrollList(5).InsertedAtTop(1);
  EXPECT_EQ(first.cursor(), 0);
  EXPECT_EQ(first.length(), 1);
  // The cursor on the last shown row at the top: it stays shown, the rows move by one.
  ScrollList edge = At(10, 5, 4).InsertedAtTop(1);
  EXPECT_EQ(edge.cursor(), 5);
  EXPECT_EQ(edge.offset(), 1);
}

TEST(ScrollList, SelectClampsToTheList) {
  EXPECT_EQ(At(10, 5, 0).Select(7).cursor(), 7);
  EXPECT_EQ(At(10, 5, 0).Select(7).offset(), 3);
  EXPECT_EQ(At(10, 5, 0).Select(70).cursor(), 9);
  EXPECT_EQ(At(10, 5, 3).Select(-2).cursor(), 0);
}

}  // namespace
}  // namespace keld::tui::views
