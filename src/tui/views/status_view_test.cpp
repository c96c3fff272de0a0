/*
 * Checks the Account tab by playing the UI loop by hand: a fake service holds the account or an
 * error, Init or "r" yields a task, and Deliver runs the task and feeds its message back into
 * Update. Since the view is a value, each step gives a new one, and the tests compare its drawn
 * text, its getters and the calls the fake recorded. Messages are also built directly where the
 * order of arrival matters.
 */
#include "tui/views/status_view.h"

#include <gtest/gtest.h>

#include "support/fake_views_service.h"
#include "term/keys.h"
#include "tui/profile_fixture.h"
#include "tui/theme.h"

namespace keld::tui::views {
namespace {

using StatusViewTest = ProfileTest;

// The braces fill the fields in their declared order. Webhooks is off and agent identities are on,
// so one drawing shows both "No" and "Yes".
api::AccountResponse SampleAccount() {
  api::AccountResponse a;
  a.User = {"me@example.com", "free", "active"};
  a.APIKeys = {2, 5, 3};
  a.Agents = {1, 3, 2};
  a.RateLimit = {60};
  a.Plan = {10, 60, false, true, 300};
  return a;
}

// Runs a task here and now and hands its message to the view.
StatusView Deliver(const StatusView& v, const term::Cmd& task) {
  // The command in the pair is dropped; Update returns an empty one for a fetch result.
  return v.Update(task.RunNow()).first;
}

TEST_F(StatusViewTest, LoadsThenShowsTheThreeGroups) {
  auto fake = std::make_shared<FakeService>();
  fake->account = SampleAccount();
  StatusView v = NewStatusView(fake);
  EXPECT_EQ(v.View(), "  Loading account info...");

  term::Cmd init = v.Init();
  EXPECT_TRUE(fake->Calls().empty()) << "Init only makes the task";
  v = Deliver(v, init);
  // The call is recorded only now, after RunNow: making the task did not touch the service.
  EXPECT_EQ(fake->Calls(), std::vector<std::string>{"Account"});
  EXPECT_FALSE(v.loading());
  EXPECT_EQ(v.View(),
            "  Account\n"
            "    Email           me@example.com\n"
            "    Tier            FREE\n"
            "    Status          active\n"
            "\n"
            "  Resources\n"
            "    API Keys        2 / 5\n"
            "    Agents          1 / 3\n"
            "\n"
            "  Plan\n"
            "    Max Inboxes     10\n"
            "    Duration        60 min\n"
            "    Rate Limit      60 req/min\n"
            "    Wait Timeout    300s\n"
            "    Webhooks        No\n"
            "    Agents          Yes\n");
}

TEST_F(StatusViewTest, YesAndNoKeepTheirOwnColours) {
  // Without this profile the text comes out plain, as the other tests compare it.
  UseProfile(style::Profile::kTrueColor);
  auto fake = std::make_shared<FakeService>();
  fake->account = SampleAccount();
  // The task comes from a second view on the same fake. That works because the task holds only the
  // service, and the message names no view.
  StatusView v = Deliver(NewStatusView(fake), NewStatusView(fake).Init());
  std::string view = v.View();
  const std::string muted = "\x1b[38;2;161;161;170m";
  const std::string text = "\x1b[38;2;228;228;231m";
  // Two resets follow the word: the first ends its red, the second the text style wrapped around
  // it.
  EXPECT_NE(view.find(muted + "    Webhooks        \x1b[0m" + text +
                      "\x1b[38;2;239;68;68mNo\x1b[0m\x1b[0m\n"),
            std::string::npos)
      << view;
  EXPECT_NE(view.find(muted + "    Agents          \x1b[0m" + text +
                      "\x1b[38;2;34;197;94mYes\x1b[0m\x1b[0m\n"),
            std::string::npos)
      << view;
  EXPECT_NE(view.find("\x1b[1;38;2;139;92;246m  Plan\x1b[0m\n"), std::string::npos)
      << "group titles are bold accent";
}

TEST_F(StatusViewTest, ErrorsRetriesAndReloads) {
  auto fake = std::make_shared<FakeService>();
  fake->account = SampleAccount();
  StatusView v = Deliver(NewStatusView(fake), NewStatusView(fake).Init());

  // A failed reload shows the error, not the old values; the record stays underneath.
  auto [reloading, task] = v.Update(term::KeyMsg{"r"});
  ASSERT_TRUE(task);
  EXPECT_EQ(reloading.View(), "  Loading account info...");
  // Changed after the task was made but before it runs. The fake is asked only inside Deliver, so
  // the reload meets the error.
  fake->account = Fail("fetch account: boom (HTTP 500)");
  v = Deliver(reloading, task);
  EXPECT_EQ(v.View(), "  Error: fetch account: boom (HTTP 500)\n\n  Press r to retry");
  ASSERT_NE(v.account(), nullptr);
  EXPECT_EQ(v.account()->User.Tier, "free");

  // "r" clears the error at once; the next success shows the new values.
  auto [retrying, again] = v.Update(term::KeyMsg{"r"});
  EXPECT_EQ(retrying.View(), "  Loading account info...");
  api::AccountResponse pro = SampleAccount();
  pro.User.Tier = "pro";
  fake->account = pro;
  v = Deliver(retrying, again);
  EXPECT_NE(v.View().find("    Tier            PRO\n"), std::string::npos);
}

TEST_F(StatusViewTest, LastResultWins) {
  auto fake = std::make_shared<FakeService>();
  StatusView v = NewStatusView(fake);
  api::AccountResponse first = SampleAccount();
  api::AccountResponse second = SampleAccount();
  second.User.Email = "second@example.com";
  // Two fetches outstanding; their results arrive in the other order than asked.
  v = v.Update(accountFetchedMsg{std::make_shared<const api::AccountResponse>(second), {}}).first;
  // A result carries nothing that ties it to its request, so the older answer, arriving last,
  // replaces the newer one.
  v = v.Update(accountFetchedMsg{std::make_shared<const api::AccountResponse>(first), {}}).first;
  EXPECT_NE(v.View().find("me@example.com"), std::string::npos);
  // A failure also counts as the last result and hides the account already shown.
  v = v.Update(accountFetchedMsg{nullptr, Error("late failure")}).first;
  EXPECT_EQ(v.View(), "  Error: late failure\n\n  Press r to retry");
}

TEST_F(StatusViewTest, OnlyRDoesAnything) {
  auto fake = std::make_shared<FakeService>();
  fake->account = SampleAccount();
  StatusView v = Deliver(NewStatusView(fake), NewStatusView(fake).Init());
  for (const char* key : {"up", "down", "enter", "esc", "j", "x"}) {
    auto [same, cmd] = v.Update(term::KeyMsg{key});
    EXPECT_FALSE(cmd) << key;
    EXPECT_EQ(same.View(), v.View()) << key;
    EXPECT_FALSE(same.loading()) << key;
  }
  // Update has no case for a size message, so it returns an unchanged copy; the size goes in
  // through SetSize.
  auto [same, cmd] = v.Update(term::WindowSizeMsg{80, 24});
  EXPECT_FALSE(cmd);
}

TEST_F(StatusViewTest, ServiceTextCannotBreakTheLines) {
  auto fake = std::make_shared<FakeService>();
  api::AccountResponse a = SampleAccount();
  // A line feed and an escape sequence: they must come out as ^J and ^[, which keeps the address
  // on its one line and the sequence from acting on the screen.
  a.User.Email = "me@example.com\n\x1b[2J";
  fake->account = a;
  StatusView v = Deliver(NewStatusView(fake), NewStatusView(fake).Init());
  EXPECT_NE(v.View().find("    Email           me@example.com^J^[[2J\n"), std::string::npos)
      << v.View();
}

TEST_F(StatusViewTest, RenderKVLinePadsLabelsToSixteenAndNeverCutsThem) {
  const style::Style muted = style::Style().Foreground(ColorMuted);
  EXPECT_EQ(renderKVLine("Tier", "FREE", muted, muted), "    Tier            FREE\n");
  // The label has 20 characters, 4 over the padding width, so it is kept whole and the value
  // follows with no gap.
  EXPECT_EQ(renderKVLine("A label of 20 chars.", "v", muted, muted), "    A label of 20 chars.v\n");
}

}  // namespace
}  // namespace keld::tui::views
