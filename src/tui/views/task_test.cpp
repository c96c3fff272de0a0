/*
 * Checks the two task makers without a service or a view: each test passes a lambda with a fixed
 * outcome, runs the task on the spot through Deliver and inspects the message that comes back. The
 * message types here cover a list field, a record behind a shared pointer, and no value at all.
 */
#include "tui/views/task.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace keld::tui::views {
namespace {

struct ListMsg {
  std::vector<int> items;
  std::optional<Error> err;
  // Set by the caller before the task is made; it must come back unchanged on success and on
  // failure.
  std::string asked;
};

struct RecordMsg {
  std::shared_ptr<const std::string> record;
  std::optional<Error> err;
};

struct DoneMsg {
  std::optional<Error> err;
};

template <class M>
M Deliver(const term::Cmd& cmd) {
  EXPECT_EQ(cmd.kind(), term::Cmd::Kind::kTask);
  term::Msg msg = cmd.RunNow();
  const M* m = std::any_cast<M>(&msg);
  EXPECT_NE(m, nullptr);
  // A wrong message type is recorded as a failure above, and the default M then keeps the test
  // from dereferencing null.
  return m != nullptr ? *m : M{};
}

TEST(ResultTask, StoresTheValueOrTheErrorKeepingWhatWasFilledIn) {
  ListMsg ahead;
  ahead.asked = "id-1";
  using Items = Result<std::optional<std::vector<int>>>;
  ListMsg got = Deliver<ListMsg>(ResultTask(ahead, &ListMsg::items, [] {
    return Items(std::vector<int>{1, 2});
  }));
  EXPECT_EQ(got.items, (std::vector<int>{1, 2}));
  EXPECT_FALSE(got.err);
  EXPECT_EQ(got.asked, "id-1");

  ListMsg absent =
      Deliver<ListMsg>(ResultTask(ahead, &ListMsg::items, [] { return Items(std::nullopt); }));
  EXPECT_TRUE(absent.items.empty()) << "a reply without a list is an empty list";
  EXPECT_FALSE(absent.err);

  ListMsg failed = Deliver<ListMsg>(
      ResultTask(ahead, &ListMsg::items, [] { return Items(std::unexpected(Error("boom"))); }));
  ASSERT_TRUE(failed.err);
  EXPECT_EQ(failed.err->text(), "boom");
  EXPECT_EQ(failed.asked, "id-1");
}

TEST(ResultTask, KeepsARecordBehindASharedPointer) {
  // The call yields a plain string while the field is a shared pointer to const, which selects the
  // Store overload that moves the value into a new shared object.
  RecordMsg got = Deliver<RecordMsg>(
      ResultTask(RecordMsg{}, &RecordMsg::record, [] { return Result<std::string>("rec"); }));
  ASSERT_TRUE(got.record);
  EXPECT_EQ(*got.record, "rec");
  RecordMsg failed = Deliver<RecordMsg>(ResultTask(RecordMsg{}, &RecordMsg::record, [] {
    return Result<std::string>(std::unexpected(Error("no")));
  }));
  EXPECT_FALSE(failed.record);
  ASSERT_TRUE(failed.err);
}

TEST(StatusTask, DeliversTheErrorOrNone) {
  EXPECT_FALSE(Deliver<DoneMsg>(StatusTask(DoneMsg{}, [] { return Status{}; })).err);
  DoneMsg failed = Deliver<DoneMsg>(
      StatusTask(DoneMsg{}, [] { return Status(std::unexpected(Error("gone"))); }));
  ASSERT_TRUE(failed.err);
  EXPECT_EQ(failed.err->text(), "gone");
}

}  // namespace
}  // namespace keld::tui::views
