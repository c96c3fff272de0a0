/*
 * Drives the inbox view through Update with key presses and fetch results, against a fake service
 * and a fixed clock, and checks the drawn text, the cursor and scroll numbers and the calls the
 * service received. Update hands back a new view and a command; the service is asked only when a
 * test runs that command with RunNow, and the test then feeds the result back through Update
 * itself. The fixture's Loaded makes that round trip once and clears the call log, so later checks
 * on Calls see just what the test did. Expected drawings are compared byte for byte, padding
 * included.
 */
#include "tui/views/inbox_view.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "json/writer.h"
#include "support/fake_views_service.h"
#include "term/keys.h"
#include "tui/profile_fixture.h"

namespace keld::tui::views {
namespace {

using namespace std::chrono_literals;
using SysClock = std::chrono::system_clock;

// The tests' fixed "now": 2025-03-01T12:00:00Z.
const SysClock::time_point kNow =
    std::chrono::sys_days{std::chrono::year(2025) / 3 / 1} + std::chrono::hours(12);

// The view takes a callable rather than a time, because it asks for the time again at every
// drawing; here the answer is the same each time.
WallClock FixedClock() {
  return [] { return kNow; };
}

// `t` as an RFC 3339 time in UTC with nanoseconds.
std::string Rfc3339(SysClock::time_point t) {
  // Floor, not a truncating cast: for a time before 1970 truncation would give the following day
  // and a negative time of day.
  auto day = std::chrono::floor<std::chrono::days>(t);
  std::chrono::year_month_day ymd(day);
  // The cast to nanoseconds makes subseconds() count nanoseconds whatever the clock's own tick,
  // which is what the nine-digit field needs. In(59900ms) becomes 2025-03-01T12:00:59.900000000Z.
  std::chrono::hh_mm_ss hms(std::chrono::duration_cast<std::chrono::nanoseconds>(t - day));
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d.%09lldZ", int(ymd.year()),
                unsigned(ymd.month()), unsigned(ymd.day()), int(hms.hours().count()),
                int(hms.minutes().count()), int(hms.seconds().count()),
                static_cast<long long>(hms.subseconds().count()));
  return buf;
}

// A negative `d` gives a time already past: In(-5min) is 11:55:00 on the same day.
std::string In(SysClock::duration d) { return Rfc3339(kNow + d); }

// The two-digit numbers matter to the searches: "id-01" is not a prefix of "id-10", and "user1" is
// found in user10 to user19 but not in user01.
api::Identity Ident(int i, std::optional<std::string> label = std::nullopt) {
  char id[16], email[32];
  std::snprintf(id, sizeof id, "id-%02d", i);
  std::snprintf(email, sizeof email, "user%02d@example.com", i);
  api::Identity x;
  x.ID = id;
  x.Email = email;
  x.Label = std::move(label);
  // Two hours after kNow, so an untouched identity draws "2h 0m"; the layout and cell tests look
  // for that text.
  x.ExpiresAt = In(2h);
  return x;
}

// Position equals number, so Ident(cursor).ID names the row an unfiltered cursor should be on.
std::vector<api::Identity> Idents(int n) {
  std::vector<api::Identity> out;
  for (int i = 0; i < n; ++i) {
    out.push_back(Ident(i));
  }
  return out;
}

// Views are values here: a test can keep an earlier view and press different keys on it without
// one attempt affecting the next. The fake service, however, is shared by the views of a test, so
// its list and call log carry over between the cases of a loop.
class InboxViewTest : public ProfileTest {
 protected:
  // A view of `ids` at area height `height`, after its first fetch.
  InboxView Loaded(std::vector<api::Identity> ids, int height = 20) {
    // The size is set before the first fetch. The default height of 20 leaves 16 rows for the
    // table, the number behind most ranges below.
    InboxView v = NewInboxView(fake, FixedClock());
    v.SetSize(100, height);
    fake->list = std::move(ids);
    v = v.Update(v.Init().RunNow()).first;
    // Drops the "List" of this first fetch; tests that compare the whole call log would otherwise
    // find it in front.
    fake->ClearCalls();
    return v;
  }
  // The commands are dropped: pressing "n" here leaves the view loading while no request is made.
  // With `times` 0 the view comes back unchanged, which CursorAndScrolling relies on for keys
  // pressed once.
  static InboxView Press(InboxView v, const std::string& key, int times = 1) {
    for (int i = 0; i < times; ++i) {
      v = v.Update(term::KeyMsg{key}).first;
    }
    return v;
  }
  // The last line of the view.
  static std::string LastLine(const std::string& view) { return view.substr(view.rfind('\n') + 1); }

  // The view and its commands ask this same object, so setting fake->list after a command is made
  // but before it runs decides what that command answers.
  std::shared_ptr<FakeService> fake = std::make_shared<FakeService>();
};

// Covers the units, the moment of expiry, the zone offsets and the texts that are no valid time.
TEST(FormatExpiry, TimeLeftInSecondsMinutesAndHours) {
  struct Case {
    std::string expires_at;
    bool expired;
    std::string want;
  };
  // Time left is cut, never rounded: 59.9 s is "59s" and 3599 s is "59m". Exactly at the moment it
  // is still "0s"; one nanosecond later it is "expired". Offsets are applied first, so
  // 13:00:30+01:00 is 12:00:30Z, 30 s ahead. The year 9999 is further off than a 64-bit count of
  // nanoseconds can hold. A text that does not parse in full is returned as it came, trailing junk
  // included.
  const Case cases[] = {
      {In(59900ms), false, "59s"},
      {In(60s), false, "1m"},
      {In(3599s), false, "59m"},
      {In(3600s), false, "1h 0m"},
      {In(25h + 5min), false, "25h 5m"},
      {In(72h + 59s), false, "72h 0m"},  // no day unit
      {In(500ms), false, "0s"},
      {In(0s), false, "0s"},
      {In(-1ns), false, "expired"},
      {In(-5min), false, "expired"},
      {In(2h), true, "expired"},  // the flag wins whatever the time
      {"2025-03-01T13:00:30+01:00", false, "30s"},
      {"2025-03-01T12:30:00-01:00", false, "1h 30m"},
      {"2025-03-01T12:00:59,5Z", false, "59s"},
      {"9999-12-31T23:59:59Z", false, "69905963h 59m"},
      {"not a time", false, "not a time"},
      {"", false, ""},
      {"2025-03-01 12:05:00Z", false, "2025-03-01 12:05:00Z"},
      {"2025-03-01T12:05:00", false, "2025-03-01T12:05:00"},
      {"2025-02-29T12:05:00Z", false, "2025-02-29T12:05:00Z"},  // no such day in 2025
      {"2025-03-01T24:05:00Z", false, "2025-03-01T24:05:00Z"},
      {"2025-03-01T12:05:00.Z", false, "2025-03-01T12:05:00.Z"},
      {"2025-03-01T12:05:00Zjunk", false, "2025-03-01T12:05:00Zjunk"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatExpiry(c.expires_at, c.expired, kNow), c.want) << c.expires_at;
  }
}

// The other tests compare text free of escapes, so this one has to choose a colour profile before
// it draws.
TEST_F(InboxViewTest, ExpiryCellColours) {
  UseProfile(style::Profile::kTrueColor);
  // The sequence 38;2;r;g;b sets a 24-bit foreground and a leading 1 sets bold, so of these four
  // only the error colour is bold.
  const std::string warning = "\x1b[38;2;234;179;8m";
  const std::string success = "\x1b[38;2;34;197;94m";
  const std::string error = "\x1b[1;38;2;239;68;68m";
  const std::string text = "\x1b[38;2;228;228;231m";
  struct Case {
    std::string expires_at;
    bool expired;
    std::string cell;  // colour and text, padded to 20
  };
  // The border is five minutes: 300 s left is still the success colour, 299 s the warning one. A
  // time that has passed by the clock keeps the warning colour; the service's own flag gives the
  // error colour, even with two hours left. A text that is no time gets the plain text colour.
  const Case cases[] = {
      {In(300s), false, success + "5m                  "},
      {In(299s), false, warning + "4m                  "},
      {In(59900ms), false, warning + "59s                 "},
      {In(-10s), false, warning + "expired             "},
      {In(-10s), true, error + "expired             "},
      {In(2h), true, error + "expired             "},
      {"soon", false, text + "soon                "},
  };
  for (const auto& c : cases) {
    api::Identity x = Ident(0);
    x.ExpiresAt = c.expires_at;
    x.Expired = c.expired;
    // The only row is also the cursor's row, so this shows as well that the expiry cell keeps its
    // own colour there.
    std::string view = Loaded({x}).View();
    // The reset and line feed straight after the cell prove that its padding lies inside the
    // colour and that nothing follows it on the row.
    EXPECT_NE(view.find(c.cell + "\x1b[0m\n"), std::string::npos) << c.expires_at << "\n" << view;
  }
}

TEST_F(InboxViewTest, LoadingEmptyAndErrorTexts) {
  // A new view counts as loading before its first command has run, so it never claims that there
  // are no identities.
  InboxView v = NewInboxView(fake, FixedClock());
  EXPECT_EQ(v.View(), "  Loading identities...");
  EXPECT_TRUE(v.loading());

  InboxView empty = Loaded({});
  EXPECT_EQ(empty.View(), "  No identities found.\n\n  Press n to create one");

  // An error and a running request together show the error.
  fake->list = Fail("list identities: unauthorized (HTTP 401)");
  // `v` has never held a list, so the error is drawn for a view whose very first fetch failed.
  InboxView failed = v.Update(v.Init().RunNow()).first;
  // Unlike "r", which clears the error at once, "n" leaves it in place while its request runs.
  InboxView creating = Press(failed, "n");
  EXPECT_TRUE(creating.loading());
  EXPECT_EQ(creating.View(),
            "  Error: list identities: unauthorized (HTTP 401)\n\n  Press r to retry");
}

// Fixes the columns at 10, 30, 16 and 20 characters with two spaces between them. The cursor's
// mark and its space take the place of the two leading spaces, so the columns do not shift, and a
// missing label is drawn as blanks.
TEST_F(InboxViewTest, TableLayout) {
  std::vector<api::Identity> ids = {Ident(0, "work"), Ident(1)};
  ids[1].ExpiresAt = In(3h + 2min);
  InboxView v = Press(Loaded(ids), "down");
  EXPECT_EQ(v.View(),
            "  ID          EMAIL                           LABEL             EXPIRES             \n"
            "  ──────────  ──────────────────────────────  ────────────────  ────────────────────\n"
            "  id-00       user00@example.com              work              2h 0m               \n"
            "▸ id-01       user01@example.com                                3h 2m               \n"
            "\n"
            "  2 identity(ies)");
}

// Limits are counted in bytes. A text that just fits is left whole; one byte more and the last two
// places become "..": an ID of 11 bytes keeps 8, an email of 31 keeps 28, a label of 17 keeps 14.
TEST_F(InboxViewTest, CellsAreCutToTheirColumns) {
  struct Case {
    std::string id, email, label;
    std::string row;  // the row without its expiry cell
  };
  const Case cases[] = {
      {"0123456789", "a@b.c", "",
       "  0123456789  a@b.c                                             "},
      {"0123456789X", "a@b.c", "",
       "  01234567..  a@b.c                                             "},
      {"i", "abcdefghijklmnopqrstuvwxy@b.cde", "",  // 31 bytes
       "  i           abcdefghijklmnopqrstuvwxy@b...                    "},
      {"i", "a@b.c", "seventeen-bytes!!",
       "  i           a@b.c                           seventeen-byte..  "},
      {"i", "a@b.c", "sixteen-bytes!!!",
       "  i           a@b.c                           sixteen-bytes!!!  "},
  };
  for (const auto& c : cases) {
    // An empty label in the table above means no label at all, not a label with an empty text.
    api::Identity x = Ident(0, c.label.empty() ? std::nullopt : std::optional(c.label));
    x.ID = c.id;
    x.Email = c.email;
    // Put the row under test second, so it is drawn without the cursor's mark.
    std::string view = Loaded({Ident(9), x}).View();
    // The leading line feed pins the row's start and the "2h 0m" its end, so a wrong width in any
    // column fails the match.
    EXPECT_NE(view.find("\n" + c.row + "2h 0m"), std::string::npos) << c.id << "\n" << view;
  }
}

// The table gets the height less 4, but at least 3 rows. The range is added only when there are
// more identities than rows: 16 at height 20 show none, 17 do.
TEST_F(InboxViewTest, CountAndRange) {
  struct Case {
    int identities, height;
    std::string want;
  };
  const Case cases[] = {
      {20, 20, "  20 identity(ies)  [1-16 of 20]"},
      {16, 20, "  16 identity(ies)"},
      {17, 20, "  17 identity(ies)  [1-16 of 17]"},
      {4, 6, "  4 identity(ies)  [1-3 of 4]"},  // below 7 lines, 3 rows still fit
      {1, 0, "  1 identity(ies)"},
  };
  for (const auto& c : cases) {
    InboxView v = Loaded(Idents(c.identities), c.height);
    std::string view = v.View();
    EXPECT_EQ(LastLine(view), c.want) << c.identities << " at " << c.height;
    // A drawn row holds one address and the other lines none, so counting the domain counts the
    // rows.
    int rows = 0;
    for (std::size_t p = view.find("@example.com"); p != std::string::npos;
         p = view.find("@example.com", p + 1)) {
      ++rows;
    }
    EXPECT_EQ(rows, std::min(c.identities, v.visibleRows())) << c.identities;
  }
  // The number of rows depends on the height alone, not on the list being empty.
  EXPECT_EQ(Loaded({}, 20).visibleRows(), 16);
  EXPECT_EQ(Loaded({}, 6).visibleRows(), 3);
}

TEST_F(InboxViewTest, CursorAndScrolling) {
  struct Case {
    std::vector<std::pair<std::string, int>> keys;  // key and presses
    int cursor, offset;
    std::string last_line;
  };
  // The window moves only when the cursor would leave it. Sixteen "down" put the cursor on 16,
  // past rows 0 to 15, so the offset becomes 1 and the range 2-17. From the end, at 19 with offset
  // 4, fifteen "k" reach row 4 without scrolling, and the sixteenth pulls the offset to 3.
  const Case cases[] = {
      {{{"down", 15}}, 15, 0, "  20 identity(ies)  [1-16 of 20]"},
      {{{"down", 16}}, 16, 1, "  20 identity(ies)  [2-17 of 20]"},
      {{{"j", 30}}, 19, 4, "  20 identity(ies)  [5-20 of 20]"},
      {{{"j", 19}, {"k", 15}}, 4, 4, "  20 identity(ies)  [5-20 of 20]"},
      {{{"j", 19}, {"up", 16}}, 3, 3, "  20 identity(ies)  [4-19 of 20]"},
      {{{"up", 1}}, 0, 0, "  20 identity(ies)  [1-16 of 20]"},
      {{{"enter", 1}, {"x", 1}}, 0, 0, "  20 identity(ies)  [1-16 of 20]"},
  };
  for (const auto& c : cases) {
    InboxView v = Loaded(Idents(20));
    for (const auto& [key, times] : c.keys) {
      // The first press is made here and not through Press, to see that moving hands out no
      // command. That press always happens, so the counts in the table must be at least 1.
      auto [next, cmd] = v.Update(term::KeyMsg{key});
      EXPECT_FALSE(cmd) << key;
      v = Press(next, key, times - 1);
    }
    EXPECT_EQ(v.cursor(), c.cursor);
    EXPECT_EQ(v.offset(), c.offset);
    EXPECT_EQ(LastLine(v.View()), c.last_line);
    std::string view = v.View();
    EXPECT_NE(view.find("▸ " + Ident(c.cursor).ID), std::string::npos) << "cursor row drawn";
    ASSERT_NE(v.SelectedIdentity(), nullptr);
    // SelectedIdentity is what the other keys act on, so it has to agree with the marked row.
    EXPECT_EQ(v.SelectedIdentity()->ID, Ident(c.cursor).ID);
  }
}

// A new list can be shorter than the cursor's position, which would then point past its end.
TEST_F(InboxViewTest, ShorterListPullsTheCursorBack) {
  InboxView v = Press(Loaded(Idents(20)), "down", 19);
  ASSERT_EQ(v.cursor(), 19);
  // The message is handed in directly, with an empty error, so no fetch is needed. The cursor
  // falls from 19 to 4, the last row; offset 4 is still inside the list and stays, so id-04 is the
  // first row drawn.
  v = v.Update(identitiesFetchedMsg{Idents(5), {}}).first;
  EXPECT_EQ(v.cursor(), 4);
  EXPECT_EQ(v.offset(), 4);
  EXPECT_NE(v.View().find("▸ id-04"), std::string::npos);
  v = v.Update(identitiesFetchedMsg{{}, {}}).first;
  EXPECT_EQ(v.cursor(), 0);
  EXPECT_EQ(v.offset(), 0);
  // With no row to stand on the selection is null, although the cursor reads 0.
  EXPECT_EQ(v.SelectedIdentity(), nullptr);
  // A longer list keeps the cursor and scroll where they were.
  v = Press(Loaded(Idents(20)), "down", 17);
  v = v.Update(identitiesFetchedMsg{Idents(30), {}}).first;
  // Seventeen "down" had scrolled by two: rows 2 to 17 are the sixteen that keep row 17 in sight.
  EXPECT_EQ(v.cursor(), 17);
  EXPECT_EQ(v.offset(), 2);
}

// With no row under the cursor "d" must not start a request or set loading, since no result would
// come to end it.
TEST_F(InboxViewTest, EmptyListIgnoresMovesAndDelete) {
  InboxView v = Loaded({});
  for (const char* key : {"d", "up", "down", "j", "k", "enter"}) {
    auto [next, cmd] = v.Update(term::KeyMsg{key});
    EXPECT_FALSE(cmd) << key;
    EXPECT_FALSE(next.loading()) << key;
    EXPECT_EQ(next.cursor(), 0);
  }
}

// Follows one creation through both of its requests: the create itself, then the list that shows
// it.
TEST_F(InboxViewTest, CreateAsksWithNothingSetAndReloads) {
  InboxView v = Loaded(Idents(2));
  auto [creating, task] = v.Update(term::KeyMsg{"n"});
  EXPECT_TRUE(creating.loading());
  EXPECT_EQ(creating.View(), "  Loading identities...");
  term::Msg result = task.RunNow();
  // The call is logged now and not at the key press: the request happens when the command runs.
  EXPECT_EQ(fake->Calls(), std::vector<std::string>{"Create"});
  ASSERT_TRUE(fake->created_with);
  // Writing the request out as JSON checks all its fields at once; "{}" means that none was set.
  EXPECT_EQ(json::Write(*fake->created_with, json::Layout::kCompact), "{}");

  // Loading stays on from the create's answer into the reload, so no outdated table appears in
  // between.
  auto [reloading, reload] = creating.Update(result);
  EXPECT_TRUE(reloading.loading());
  ASSERT_TRUE(reload);
  // Three identities where the view held two: the count can only come from the new list, not from
  // a row added by the view.
  fake->list = Idents(3);
  InboxView after = reloading.Update(reload.RunNow()).first;
  EXPECT_EQ(fake->Calls(), (std::vector<std::string>{"Create", "List"}));
  EXPECT_EQ(LastLine(after.View()), "  3 identity(ies)");
}

// The ID is fixed by the key press. A task that looked up the cursor when it ran would find row 1
// of the changed list and delete id-08.
TEST_F(InboxViewTest, DeleteTakesTheIDWhenPressed) {
  InboxView v = Press(Loaded(Idents(3)), "down");
  auto [deleting, task] = v.Update(term::KeyMsg{"d"});
  EXPECT_TRUE(deleting.loading());
  // The list changes before the task runs; the identity asked for stays the same.
  deleting = deleting.Update(identitiesFetchedMsg{{Ident(7), Ident(8)}, {}}).first;
  term::Msg result = task.RunNow();
  EXPECT_EQ(fake->Calls(), std::vector<std::string>{"Delete id-01"});
  auto [reloading, reload] = deleting.Update(result);
  EXPECT_TRUE(reload);
  // The list that came in between does not end the matter: the deletion's own result starts
  // another reload.
  EXPECT_TRUE(reloading.loading());
}

TEST_F(InboxViewTest, CreateAndDeleteResults) {
  struct Case {
    std::string name;
    term::Msg msg;
    bool reloads;
    std::string view;
  };
  const std::string kErr = "  Error: earlier\n\n  Press r to retry";
  // A success gives a reload and leaves the earlier error up until that reload answers. A failure
  // gives no command, ends loading and puts its own error in place of the earlier one.
  const Case cases[] = {
      {"created", identityCreatedMsg{std::make_shared<const api::Identity>(Ident(5)), {}}, true,
       kErr},
      {"create failed", identityCreatedMsg{nullptr, Error("create identity: quota (HTTP 403)")},
       false, "  Error: create identity: quota (HTTP 403)\n\n  Press r to retry"},
      {"deleted", identityDeletedMsg{}, true, kErr},
      {"delete failed", identityDeletedMsg{Error("not found (HTTP 404)")}, false,
       "  Error: not found (HTTP 404)\n\n  Press r to retry"},
  };
  for (const auto& c : cases) {
    // An earlier error is on screen; a success does not clear it, its reload does.
    InboxView v = Loaded(Idents(2)).Update(identitiesFetchedMsg{{}, Error("earlier")}).first;
    auto [next, cmd] = v.Update(c.msg);
    EXPECT_EQ(bool(cmd), c.reloads) << c.name;
    // Loading must be on exactly when a command was handed out; otherwise the view would wait for
    // an answer nobody was asked for.
    EXPECT_EQ(next.loading(), c.reloads) << c.name;
    EXPECT_EQ(next.View(), c.view) << c.name;
    EXPECT_EQ(next.identities().size(), 2u) << c.name << ": the list survives";
    if (cmd) {
      fake->list = Idents(1);
      InboxView reloaded = next.Update(cmd.RunNow()).first;
      EXPECT_FALSE(reloaded.err()) << c.name;
      EXPECT_EQ(LastLine(reloaded.View()), "  1 identity(ies)") << c.name;
    }
  }
}

// A failed fetch may change the error and the loading mark, nothing else, so a later success can
// pick up where the user was.
TEST_F(InboxViewTest, FailedFetchKeepsListCursorAndOffset) {
  InboxView v = Press(Loaded(Idents(20)), "down", 18);
  auto [reloading, task] = v.Update(term::KeyMsg{"r"});
  EXPECT_TRUE(reloading.loading());
  fake->list = Fail("request failed: connection refused");
  InboxView failed = reloading.Update(task.RunNow()).first;
  EXPECT_FALSE(failed.loading());
  EXPECT_EQ(failed.View(), "  Error: request failed: connection refused\n\n  Press r to retry");
  EXPECT_EQ(failed.identities().size(), 20u);
  EXPECT_EQ(failed.cursor(), 18);
  // Eighteen "down" with 16 rows: the window is rows 3 to 18.
  EXPECT_EQ(failed.offset(), 3);

  // "r" clears the error at once; the next list shows the table again where it was.
  auto [retrying, again] = failed.Update(term::KeyMsg{"r"});
  EXPECT_EQ(retrying.View(), "  Loading identities...");
  fake->list = Idents(20);
  InboxView back = retrying.Update(again.RunNow()).first;
  EXPECT_EQ(LastLine(back.View()), "  20 identity(ies)  [4-19 of 20]");
}

// List results carry no number of their request, so the view takes them as they come.
TEST_F(InboxViewTest, ResultsApplyInArrivalOrder) {
  InboxView v = Loaded(Idents(1));
  // Both commands are made before either runs. Which list each one brings is settled by fake->list
  // at its RunNow: two identities for the first, five for the second.
  auto [r1, first] = v.Update(term::KeyMsg{"r"});
  auto [r2, second] = r1.Update(term::KeyMsg{"r"});
  fake->list = Idents(2);
  term::Msg older = first.RunNow();
  fake->list = Idents(5);
  term::Msg newer = second.RunNow();
  // The newer request's answer arrives first; the older one, arriving last, wins.
  InboxView after = r2.Update(newer).first.Update(older).first;
  EXPECT_EQ(LastLine(after.View()), "  2 identity(ies)");
}

// Control characters are drawn in caret form, two printable characters each: carriage return as
// ^M, escape as ^[, line feed as ^J. Obeyed by the terminal, they would break the row or clear the
// screen.
TEST_F(InboxViewTest, ServiceTextStaysOnItsRow) {
  api::Identity x = Ident(0, "a\nb");
  x.Email = "evil\r\x1b[2J@x";
  std::string view = Loaded({x}).View();
  EXPECT_NE(view.find("▸ id-00       evil^M^[[2J@x"), std::string::npos) << view;
  EXPECT_NE(view.find("a^Jb"), std::string::npos) << view;
}

TEST_F(InboxViewTest, PagingKeys) {
  // 50 identities, 16 rows fit.
  struct Case {
    std::vector<std::string> keys;
    int cursor, offset;
    std::string count;
  };
  // A page is 16 rows and moves cursor and offset together. Three pages down put the cursor on 48,
  // while the offset stops at 34, the last full page (50 - 16); a fourth stops at 49. From there
  // "pgup" goes back 16 on both, to 33 and 18.
  const Case cases[] = {
      {{"pgdown"}, 16, 16, "  50 identity(ies)  [17-32 of 50]"},
      {{"pgdown", "pgdown", "pgdown"}, 48, 34, "  50 identity(ies)  [35-50 of 50]"},
      {{"pgdown", "pgdown", "pgdown", "pgdown"}, 49, 34, "  50 identity(ies)  [35-50 of 50]"},
      {{"end"}, 49, 34, "  50 identity(ies)  [35-50 of 50]"},
      {{"G"}, 49, 34, "  50 identity(ies)  [35-50 of 50]"},
      {{"G", "pgup"}, 33, 18, "  50 identity(ies)  [19-34 of 50]"},
      {{"G", "home"}, 0, 0, "  50 identity(ies)  [1-16 of 50]"},
      {{"G", "g"}, 0, 0, "  50 identity(ies)  [1-16 of 50]"},
      {{"pgup"}, 0, 0, "  50 identity(ies)  [1-16 of 50]"},
  };
  for (const Case& c : cases) {
    InboxView v = Loaded(Idents(50));
    std::string name;
    for (const std::string& k : c.keys) {
      auto [next, cmd] = v.Update(term::KeyMsg{k});
      EXPECT_FALSE(cmd) << k;
      v = next;
      name += k + " ";
    }
    EXPECT_EQ(v.cursor(), c.cursor) << name;
    EXPECT_EQ(v.offset(), c.offset) << name;
    EXPECT_EQ(LastLine(v.View()), c.count) << name;
    // The mark takes three bytes in UTF-8, so the text is 9 bytes and its end mark, within the 16.
    char row[16];
    std::snprintf(row, sizeof row, "▸ id-%02d", c.cursor);
    EXPECT_NE(v.View().find(row), std::string::npos) << name << "the cursor's row is drawn";
  }
}

// Types `text` into the filter line, one key a character.
InboxView Type(InboxView v, const std::string& text) {
  // One byte a key, so `text` has to be ASCII. The filter line must be open already: elsewhere
  // letters such as "n" and "d" are commands.
  for (char c : text) {
    v = v.Update(term::KeyMsg{std::string(1, c)}).first;
  }
  return v;
}

// A match is a part of the ID, the email or the label, upper and lower case alike.
TEST_F(InboxViewTest, FilterNarrowsByIDEmailOrLabel) {
  std::vector<api::Identity> ids = Idents(20);
  ids[3].Label = "Signup QA";
  InboxView v = Press(Loaded(ids), "/");
  ASSERT_TRUE(v.Editing());
  // Fourteen bytes: ten up to the space after the colon, three for the bar that stands for the
  // text cursor, and the line feed.
  EXPECT_EQ(v.View().substr(0, 14), "  Filter: ▏\n") << "an empty filter shows everything";
  EXPECT_EQ(LastLine(v.View()), "  20 identity(ies)  [1-15 of 20]") << "a row less fits";

  struct Case {
    std::string text;
    std::string count;
    std::vector<std::string> rows;  // the IDs shown, in order
  };
  // "USER1" finds user10 to user19, ten of the twenty; user01 has a 0 before its 1.
  const Case cases[] = {
      {"USER1", "  10 of 20 identity(ies)", {"id-10", "id-11", "id-19"}},
      {"id-07", "  1 of 20 identity(ies)", {"id-07"}},
      {"qa", "  1 of 20 identity(ies)", {"id-03"}},  // the label, any case
      {"nobody", "  0 of 20 identity(ies)", {}},
  };
  for (const Case& c : cases) {
    // `v` itself stays unfiltered, so the texts of the cases do not add up.
    InboxView typed = Type(v, c.text);
    EXPECT_EQ(typed.filter(), c.text);
    std::string view = typed.View();
    EXPECT_EQ(view.substr(0, view.find('\n')), "  Filter: " + c.text + "▏") << c.text;
    EXPECT_EQ(LastLine(view), c.count) << c.text;
    for (const std::string& id : c.rows) {
      EXPECT_NE(view.find(id), std::string::npos) << c.text << " shows " << id;
    }
    if (!c.rows.empty()) {
      EXPECT_NE(view.find("▸ " + c.rows[0]), std::string::npos) << "the cursor on the first match";
      ASSERT_NE(typed.SelectedIdentity(), nullptr);
      // The cursor counts in the narrowed list, so its first row is the first match and not id-00.
      EXPECT_EQ(typed.SelectedIdentity()->ID, c.rows[0]);
    } else {
      EXPECT_EQ(typed.SelectedIdentity(), nullptr);
    }
  }
}

TEST_F(InboxViewTest, FilterLineKeys) {
  // The filter line is still open here, with the cursor on the first of ten matches, id-10.
  InboxView v = Type(Press(Loaded(Idents(20)), "/"), "user1");
  // Letters that are keys elsewhere are typed here; nothing is asked of the service.
  for (const char* k : {"n", "d", "r", "j", "k", "g", "G", "q", "c", "/"}) {
    // `v` is not replaced, so each key is added to "user1" and not to the one before it.
    auto [typed, cmd] = v.Update(term::KeyMsg{k});
    EXPECT_FALSE(cmd) << k;
    EXPECT_EQ(typed.filter(), std::string("user1") + k);
  }
  EXPECT_TRUE(fake->Calls().empty());
  // "down" moves in the matches; backspace takes a character back.
  InboxView moved = Press(v, "down");
  EXPECT_EQ(moved.SelectedIdentity()->ID, "id-11");
  EXPECT_EQ(Press(moved, "backspace").filter(), "user");
  // "enter" keeps the filter: keys act on the narrowed list again.
  InboxView kept = Press(moved, "enter");
  EXPECT_FALSE(kept.Editing());
  // The bar is gone once the line is closed, while the filter's text stays on show.
  EXPECT_EQ(kept.View().substr(0, kept.View().find('\n')), "  Filter: user1");
  EXPECT_EQ(Press(kept, "j").SelectedIdentity()->ID, "id-12");
  // Row 1 of the matches is id-11; row 1 of the whole list would be id-01, so this catches a
  // deletion that ignores the filter.
  auto [deleting, del] = kept.Update(term::KeyMsg{"d"});
  ASSERT_TRUE(del);
  del.RunNow();
  EXPECT_EQ(fake->Calls(), std::vector<std::string>{"Delete id-11"}) << "the row under the cursor";
  // A reloaded list is narrowed by the same filter.
  fake->list = Idents(12);
  InboxView reloaded = kept.Update(kept.Init().RunNow()).first;
  // Identities 0 to 11 are there now, and only user10 and user11 match.
  EXPECT_EQ(LastLine(reloaded.View()), "  2 of 12 identity(ies)");
  // "esc" clears it, and the cursor stays on its identity.
  InboxView cleared = Press(kept, "esc");
  EXPECT_EQ(cleared.filter(), "");
  // The cursor's number has to change for this: row 1 of the matches is row 11 of the whole list.
  EXPECT_EQ(cleared.SelectedIdentity()->ID, "id-11");
  // The heading is the first line again, so the filter line is gone and the table has its 16 rows
  // back.
  EXPECT_EQ(cleared.View().substr(0, 4), "  ID");
  EXPECT_EQ(LastLine(cleared.View()), "  20 identity(ies)  [1-16 of 20]");
  // "esc" while typing clears it too; "enter" on an empty filter closes the line.
  EXPECT_EQ(Press(v, "esc").filter(), "");
  EXPECT_FALSE(Press(Press(Loaded(Idents(3)), "/"), "enter").Editing());
  EXPECT_EQ(Press(Press(Loaded(Idents(3)), "/"), "enter").View().substr(0, 4), "  ID");
}

// The view stores times of expiry, not the time left, so a new drawing is enough to count down.
TEST_F(InboxViewTest, CountdownFollowsTheClock) {
  // Shared with the lambda, so moving this time moves the view's clock without any message to the
  // view.
  auto now = std::make_shared<SysClock::time_point>(kNow);
  InboxView v = NewInboxView(fake, [now] { return *now; });
  v.SetSize(100, 20);
  std::vector<api::Identity> ids = {Ident(0), Ident(1)};
  ids[0].ExpiresAt = In(59min + 30s);
  ids[1].ExpiresAt = In(5min);
  fake->list = ids;
  v = v.Update(v.Init().RunNow()).first;
  // Draws afresh on each call and returns the row from its ID to the line's end, so a match in the
  // other row cannot count.
  auto expiry = [&v](int row) {
    std::string view = v.View();
    std::size_t line = view.find(row == 0 ? "id-00" : "id-01");
    return view.substr(line, view.find('\n', line) - line);
  };
  EXPECT_NE(expiry(0).find("59m"), std::string::npos);
  EXPECT_NE(expiry(1).find("5m"), std::string::npos);
  *now += 31s;
  // 59 min 30 s less 31 s is 58 min 59 s, cut to 58m.
  EXPECT_NE(expiry(0).find("58m"), std::string::npos) << "the same view, a later clock";
  *now += 4min + 29s;
  // 31 s and 4 min 29 s make five minutes to the second: nothing is left, yet it is not expired
  // before the next second.
  EXPECT_NE(expiry(1).find("0s"), std::string::npos);
  *now += 1s;
  EXPECT_NE(expiry(1).find("expired"), std::string::npos) << "at its moment";
}

// At width 40 the nine columns of "  Error: " leave 31 for text, and further lines are indented by
// the same nine. A word longer than a line is broken: 50 letters give 31 and 19, and the next word
// fits beside the 19.
TEST_F(InboxViewTest, LongErrorsWrapOverAtMostFiveLines) {
  InboxView v = Loaded(Idents(2));
  v.SetSize(40, 20);
  fake->list = std::unexpected(Error(std::string(50, 'a') + " " + std::string(10, 'b')));
  InboxView failed = v.Update(v.Init().RunNow()).first;
  EXPECT_EQ(failed.View(), "  Error: " + std::string(31, 'a') + "\n         " +
                               std::string(19, 'a') + " " + std::string(10, 'b') +
                               "\n\n  Press r to retry");
  fake->list = std::unexpected(Error(std::string(500, 'x')));
  std::string view = failed.Update(failed.Init().RunNow()).first.View();
  // Five lines hold 155 columns. The last gives one of its 31 to the ellipsis, which marks that
  // the rest of the 500 was left out.
  EXPECT_EQ(view, "  Error: " + std::string(31, 'x') + "\n         " + std::string(31, 'x') +
                      "\n         " + std::string(31, 'x') + "\n         " + std::string(31, 'x') +
                      "\n         " + std::string(30, 'x') + "…\n\n  Press r to retry");
}

}  // namespace
}  // namespace keld::tui::views
