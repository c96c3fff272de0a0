/*
 * Drives whole Dashboard values against a fake service, with no terminal and no event loop. A test
 * sends a message to Update, runs the returned task itself with RunNow and feeds the result back
 * through Update, then reads the state or the drawn text. Holding a task back, or running it after
 * a tab switch, is how an answer is made to come late. ConsoleTest adds a clock moved by hand, for
 * the notices and the ticks of the time-left column.
 */
#include "tui/dashboard.h"

#include <gtest/gtest.h>

#include "support/fake_views_service.h"
#include "term/keys.h"
#include "text/utf8.h"
#include "text/width.h"
#include "tui/profile_fixture.h"

namespace keld::tui {
namespace {

using views::FakeService;

// Gives one entry more than there are newlines, so an empty string is one empty line and a final
// newline adds an empty last entry; the line counts below rest on this.
std::vector<std::string> Lines(const std::string& s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t nl = s.find('\n', start);
    out.push_back(s.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    if (nl == std::string::npos) {
      return out;
    }
    start = nl + 1;
  }
}

// The number shows up in both the ID and the address, so a drawn row can be told by either. The
// expiry lies far ahead of both the real clock and the one ConsoleTest moves.
api::Identity Ident(int i) {
  api::Identity x;
  x.ID = "id-" + std::to_string(i);
  x.Email = "user" + std::to_string(i) + "@example.com";
  x.ExpiresAt = "2999-01-01T00:00:00Z";
  return x;
}

// Number and position agree, both from 0: a cursor at 2 stands on id-2.
std::vector<api::Identity> Idents(int n) {
  std::vector<api::Identity> out;
  for (int i = 0; i < n; ++i) {
    out.push_back(Ident(i));
  }
  return out;
}

class DashboardTest : public ProfileTest {
 protected:
  void SetUp() override {
    // This override hides the base fixture's SetUp, which therefore has to be called by hand.
    ProfileTest::SetUp();
    fake->list = Idents(3);
    fake->account.value().User = {"me@example.com", "free", "active"};
  }
  // A dashboard after start: sized, with the Inboxes fetch answered.
  Dashboard Started(int width = 100, int height = 30) {
    Dashboard d = NewDashboard(fake);
    term::Cmd init = d.Init();
    d = d.Update(term::WindowSizeMsg{width, height}).first;
    // The command that comes with the first list, a tick, is dropped here, yet ticking() stays
    // true: a later list in the same dashboard adds no other.
    return d.Update(init.RunNow()).first;
  }
  // Sends a key and answers the task it returns at once.
  Dashboard Key(const Dashboard& d, const std::string& key) {
    auto [next, cmd] = d.Update(term::KeyMsg{key});
    // Runs a plain task and nothing else: a tick, a send, a batch or a quit is dropped, as is
    // whatever command the answer itself brings. Tests that care about those call Update directly.
    if (cmd.kind() == term::Cmd::Kind::kTask) {
      return next.Update(cmd.RunNow()).first;
    }
    return next;
  }

  // Shared with each dashboard built from it, so assigning to its fields changes what tasks run
  // later will answer, even for a dashboard already started.
  std::shared_ptr<FakeService> fake = std::make_shared<FakeService>();
};

TEST_F(DashboardTest, StartsOnInboxesLoadingUntilTheFirstSize) {
  Dashboard d = NewDashboard(fake);
  EXPECT_EQ(d.activeTab(), Tab::kInboxes);
  EXPECT_EQ(d.View(), "Loading...");
  term::Cmd init = d.Init();
  ASSERT_EQ(init.kind(), term::Cmd::Kind::kTask);
  // The list is answered before any size is known: the view takes it in, but nothing can be laid
  // out yet.
  d = d.Update(init.RunNow()).first;
  EXPECT_EQ(fake->Calls(), std::vector<std::string>{"List"}) << "only the Inboxes tab loads";
  EXPECT_EQ(d.View(), "Loading...") << "still no size";
  EXPECT_FALSE(d.inbox().loading());
  // Both views count as loading from the start, although neither has a fetch under way.
  EXPECT_TRUE(d.message().loading());
  EXPECT_TRUE(d.status().loading());

  auto [sized, cmd] = d.Update(term::WindowSizeMsg{100, 30});
  // A size change starts no fetch; it is passed to the views through SetSize alone.
  EXPECT_FALSE(cmd);
  EXPECT_EQ(sized.width(), 100);
  EXPECT_EQ(sized.height(), 30);
  std::vector<std::string> lines = Lines(sized.View());
  EXPECT_EQ(lines[0], "  KORVANE    Inboxes  │  Messages  │  Account");
  EXPECT_EQ(lines[1],
            "  ID          EMAIL                           LABEL             EXPIRES             ");
}

TEST_F(DashboardTest, ContentIsCutOrPaddedToTheArea) {
  struct Case {
    int height;
    int identities;
    std::size_t lines;  // header + area + footer
    std::string last_content;
  };
  const Case cases[] = {
      // 30 lines: an area of 26; 3 rows, a blank and the count, padded with empty lines.
      {30, 3, 28, ""},
      // 6 lines: an area of 4 (the minimum); the table's header, rule and first two rows.
      {6, 20, 6, "  id-1        user1@example.com"},
      {5, 20, 6, "  id-1        user1@example.com"},
      // 9 lines: an area of 5; the table keeps 3 rows and loses its blank and count lines.
      {9, 20, 7, "  id-2        user2@example.com"},
  };
  for (const auto& c : cases) {
    fake->list = Idents(c.identities);
    Dashboard d = Started(100, c.height);
    // The view and the shell must agree on the area: 9 gives 5, while 6 and 5 both give the
    // minimum of 4.
    EXPECT_EQ(d.inbox().height(), std::max(c.height - 4, 4)) << c.height;
    EXPECT_EQ(d.status().height(), std::max(c.height - 4, 4)) << c.height;
    std::vector<std::string> lines = Lines(d.View());
    // An assertion that stops the test, as the index two from the end below needs the lines to be
    // there.
    ASSERT_EQ(lines.size(), c.lines) << c.height;
    EXPECT_EQ(lines.front().substr(0, 9), "  KORVANE");
    // Three blanks come first: one from the footer's style and two from the line itself.
    EXPECT_EQ(lines.back().substr(0, 15), "   tab: switch ") << "footer last, whatever the view";
    EXPECT_EQ(lines[lines.size() - 2].substr(0, c.last_content.size()), c.last_content) << c.height;
  }
  fake->list = Idents(3);
  std::vector<std::string> lines = Lines(Started(100, 30).View());
  // After the shell's header at 0 come the table's heading and rule, three identities and a blank,
  // which puts the count at 7.
  EXPECT_EQ(lines[7], "  3 identity(ies)");
  for (std::size_t i = 8; i + 1 < lines.size(); ++i) {
    EXPECT_EQ(lines[i], "") << i;
  }
}

TEST_F(DashboardTest, TabSwitching) {
  struct Case {
    std::vector<std::string> keys;
    Tab want;
  };
  const Case cases[] = {
      {{"tab"}, Tab::kMessages},
      {{"tab", "tab"}, Tab::kAccount},
      {{"tab", "tab", "tab"}, Tab::kInboxes},
      {{"shift+tab"}, Tab::kAccount},
      {{"shift+tab", "shift+tab"}, Tab::kMessages},
      {{"tab", "shift+tab"}, Tab::kInboxes},
  };
  // Each row starts afresh on Inboxes, so `want` depends on its own keys alone.
  for (const auto& c : cases) {
    Dashboard d = Started();
    for (const auto& k : c.keys) {
      d = Key(d, k);
    }
    EXPECT_EQ(d.activeTab(), c.want) << c.keys.size();
    std::string header = Lines(d.View())[0];
    EXPECT_NE(header.find(tabNames[static_cast<std::size_t>(c.want)]), std::string::npos);
  }
}

TEST_F(DashboardTest, EnteringATabLoadsIt) {
  Dashboard d = Started();
  fake->ClearCalls();
  // Inboxes and Messages fetch on every entry; Account only on the first.
  for (int round = 0; round < 3; ++round) {
    // Read from the inside out: Messages, then Account, then Inboxes again, with each fetch
    // answered before the next key.
    d = Key(Key(Key(d, "tab"), "tab"), "tab");
  }
  // The first round gives List, Account, List; the other two give List twice each, as Account no
  // longer fetches. Messages and Inboxes both call List, so the names alone don't tell them apart.
  EXPECT_EQ(fake->Calls(),
            (std::vector<std::string>{"List", "Account", "List", "List", "List", "List", "List"}));
  fake->ClearCalls();
  d = Key(Key(d, "shift+tab"), "shift+tab");
  EXPECT_EQ(fake->Calls(), std::vector<std::string>{"List"}) << "Account, then Messages";
  EXPECT_EQ(d.activeTab(), Tab::kMessages);
  // The Account tab's own "r" still reloads it.
  d = Key(Key(d, "tab"), "r");
  // The calls were not cleared since the last check: the List is from entering Messages, and
  // Account comes from "r" and not from the entry.
  EXPECT_EQ(fake->Calls(), (std::vector<std::string>{"List", "Account"}));
}

TEST_F(DashboardTest, SwitchingKeepsAViewsState) {
  fake->list = Idents(10);
  Dashboard d = Key(Key(Started(), "j"), "j");
  ASSERT_EQ(d.inbox().cursor(), 2);
  // Leave and come back; the new fetch is outstanding, the cursor has not moved.
  d = Key(d, "tab");
  // Sent through Update and not Key, so the fetch stays unanswered and the view is seen as it was
  // left.
  auto [back, fetch] = d.Update(term::KeyMsg{"shift+tab"});
  EXPECT_TRUE(fetch);
  EXPECT_EQ(back.inbox().cursor(), 2);
  EXPECT_NE(back.View().find("▸ id-2"), std::string::npos);
}

TEST_F(DashboardTest, ResultsReachTheViewThatAskedWhicheverTabIsShown) {
  Dashboard d = Started();
  // Enter Account and leave before its answer arrives.
  auto [account, account_fetch] = d.Update(term::KeyMsg{"shift+tab"});
  // Must hold a task, as the test runs it later by hand.
  ASSERT_TRUE(account_fetch);
  Dashboard elsewhere = Key(account, "tab");
  ASSERT_EQ(elsewhere.activeTab(), Tab::kInboxes);
  // Inboxes is shown when the Account answer arrives; handed to the active view, it would leave
  // the Account tab loading.
  elsewhere = elsewhere.Update(account_fetch.RunNow()).first;
  EXPECT_FALSE(elsewhere.status().loading());
  // Back on Account: the values are there, and no second fetch is made.
  fake->ClearCalls();
  auto [shown, again] = elsewhere.Update(term::KeyMsg{"shift+tab"});
  // No fetch on this second entry, so the address checked next can have come only from the late
  // answer.
  EXPECT_FALSE(again);
  EXPECT_NE(shown.View().find("    Email           me@example.com"), std::string::npos)
      << shown.View();

  // An identity list asked for by Inboxes lands while Messages is shown.
  Dashboard inboxes = Started();
  auto [reloading, list_fetch] = inboxes.Update(term::KeyMsg{"r"});
  // The list grows from 3 to 7 before the held task runs, so 7 identities in Inboxes prove that
  // this late answer was the one taken in.
  fake->list = Idents(7);
  term::Msg result = list_fetch.RunNow();
  // Entering Messages runs a fetch of its own, so both views end with 7 through separate tasks.
  Dashboard messages = Key(reloading, "tab");
  Dashboard after = messages.Update(result).first;
  EXPECT_EQ(after.inbox().identities().size(), 7u);
  EXPECT_FALSE(after.inbox().loading());
  EXPECT_EQ(after.message().identities().size(), 7u) << "its own fetch, answered on entry";
}

TEST_F(DashboardTest, KeysGoOnlyToTheActiveView) {
  fake->list = Idents(5);
  Dashboard d = Key(Started(), "tab");
  d = Key(d, "j");
  // The same key would move either view's cursor; one at 1 and the other still at 0 shows who got
  // it.
  EXPECT_EQ(d.message().inboxCur(), 1);
  EXPECT_EQ(d.inbox().cursor(), 0);
  // "esc" is not the shell's: it reaches the view.
  d = Key(d, "enter");
  // Stops here if "enter" did not open the list, as "esc" would then have nothing to go back from.
  ASSERT_EQ(d.message().state(), views::MessageState::kMessageList);
  d = Key(d, "esc");
  EXPECT_EQ(d.message().state(), views::MessageState::kInboxList);
  EXPECT_EQ(d.activeTab(), Tab::kMessages);
  // The size goes to every view and to no view's Update.
  d = d.Update(term::WindowSizeMsg{80, 12}).first;
  // Height 12 gives an area of 8. Inboxes takes it although Messages is shown, and the Messages
  // list has 4 rows left in it.
  EXPECT_EQ(d.inbox().height(), 8);
  EXPECT_EQ(d.message().visibleListRows(), 4);
}

// After a size change the cursor's row is still drawn, in each list that has a cursor: a key then
// acts on a row the user can see.
TEST_F(DashboardTest, ShrinkingKeepsTheCursorOnScreen) {
  // Gives the first line that holds the cursor mark, or a text that makes a failed search readable
  // in the test's output.
  auto cursor_row = [](const Dashboard& d) {
    for (const std::string& line : Lines(d.View())) {
      if (line.find("▸") != std::string::npos) {
        return line;
      }
    }
    return std::string("<no cursor drawn>");
  };
  fake->list = Idents(220);
  Dashboard inboxes = Started(80, 24);
  // Row 20 lies past the 20-line area of a 24-line terminal, so the list has already scrolled
  // before the size shrinks.
  for (int i = 0; i < 20; ++i) {
    inboxes = Key(inboxes, "j");
  }
  ASSERT_NE(cursor_row(inboxes).find("id-20"), std::string::npos);
  Dashboard small = inboxes.Update(term::WindowSizeMsg{80, 12}).first;
  EXPECT_NE(cursor_row(small).find("id-20"), std::string::npos) << small.View();
  // Compared whole, as "id-20" also begins id-200 to id-209 in this list of 220.
  EXPECT_EQ(small.inbox().SelectedIdentity()->ID, "id-20");

  // The Messages tab: its inbox list, then a message table.
  Dashboard list = Key(Started(80, 24), "tab");
  for (int i = 0; i < 20; ++i) {
    list = Key(list, "j");
  }
  Dashboard list_small = list.Update(term::WindowSizeMsg{80, 12}).first;
  // The "@" closes the number, so user200 and its neighbours don't match.
  EXPECT_NE(cursor_row(list_small).find("user20@"), std::string::npos) << list_small.View();

  std::vector<api::Message> mails;
  for (int i = 0; i < 30; ++i) {
    mails.push_back(api::Message{"m" + std::to_string(i), "s@x", std::nullopt,
                                 "Subject " + std::to_string(i), std::nullopt, "r"});
  }
  fake->messages = mails;
  Dashboard table = Key(Key(Started(80, 24), "tab"), "enter");
  for (int i = 0; i < 15; ++i) {
    table = Key(table, "j");
  }
  // Checked before the size change too, so a failure after it can be put down to the shrinking.
  ASSERT_NE(cursor_row(table).find("Subject 15"), std::string::npos) << table.View();
  Dashboard table_small = table.Update(term::WindowSizeMsg{80, 12}).first;
  EXPECT_NE(cursor_row(table_small).find("Subject 15"), std::string::npos) << table_small.View();
}

TEST_F(DashboardTest, QuitFromAnywhere) {
  Dashboard inboxes = Started();
  fake->messages = Fail("list messages: boom");
  Dashboard failed = Key(Key(inboxes, "tab"), "enter");
  ASSERT_TRUE(failed.message().err());
  Dashboard reading = Key(Key(Key(inboxes, "tab"), "enter"), "enter");
  // The first state has had neither a size nor an answer; the last is on the Account tab.
  const Dashboard states[] = {NewDashboard(fake), inboxes, failed, reading,
                              Key(Key(inboxes, "tab"), "tab")};
  for (const Dashboard& d : states) {
    for (const char* key : {"q", "ctrl+c"}) {
      // Update leaves `d` as it was, so the second key starts from the same state as the first.
      auto [same, cmd] = d.Update(term::KeyMsg{key});
      EXPECT_EQ(cmd.kind(), term::Cmd::Kind::kQuit)
          << key << " on tab " << static_cast<int>(d.activeTab());
    }
  }
}

TEST_F(DashboardTest, FooterPerTab) {
  // At 100 columns the added hints stay out: Inboxes would need 131 and Messages 138, while
  // Account has none to add.
  Dashboard d = Started();
  EXPECT_EQ(Lines(d.View()).back(),
            "   tab: switch  •  ↑/↓: navigate  •  n: new  •  d: delete  •  r: refresh  •  "
            "q: quit ");
  d = Key(d, "tab");
  EXPECT_EQ(Lines(d.View()).back(),
            "   tab: switch  •  ↑/↓: navigate  •  enter: select  •  esc: back  •  r: refresh  •  "
            "q: quit ");
  d = Key(d, "tab");
  EXPECT_EQ(Lines(d.View()).back(), "   tab: switch  •  r: refresh  •  q: quit ");
}

TEST_F(DashboardTest, HeaderMarksTheActiveTab) {
  // Colour has to be turned on here; the other tests compare drawn text that holds no escape
  // sequences.
  UseProfile(style::Profile::kTrueColor);
  const std::string accent_bold = "\x1b[1;38;2;139;92;246m";
  // The 4 is underline, the one thing that sets the active label apart from the brand's style.
  const std::string active = "\x1b[1;4;38;2;139;92;246m";
  const std::string muted = "\x1b[38;2;161;161;170m";
  const std::string sep = muted + "  │  \x1b[0m";
  Dashboard d = Key(Started(), "tab");
  EXPECT_EQ(Lines(d.View())[0], "  " + accent_bold + "KORVANE\x1b[0m    " + muted +
                                    "Inboxes\x1b[0m" + sep + active + "Messages\x1b[0m" + sep +
                                    muted + "Account\x1b[0m");
  // The blank on each side comes from the footer's style and lies outside the coloured run.
  EXPECT_EQ(Lines(d.View()).back(), " " + muted +
                                        "  tab: switch  •  ↑/↓: navigate  •  enter: select  •  "
                                        "esc: back  •  r: refresh  •  q: quit\x1b[0m ");
}

// A started dashboard on a clock the test moves, with the clipboard as given.
struct Console {
  // Held by pointer, so the dashboard's clock and the test read one time point, even after the
  // Console is returned or copied.
  std::shared_ptr<std::chrono::system_clock::time_point> now =
      std::make_shared<std::chrono::system_clock::time_point>(
          std::chrono::sys_days{std::chrono::year(2025) / 3 / 1});
  Dashboard d;
};

// The sends among `cmd` and its batch.
std::vector<std::string> Sends(const term::Cmd& cmd) {
  // Goes down into nested batches and keeps the order in which the commands stand.
  std::vector<std::string> out;
  if (cmd.kind() == term::Cmd::Kind::kSend) {
    out.push_back(cmd.bytes());
  }
  for (const term::Cmd& c : cmd.commands()) {
    std::vector<std::string> more = Sends(c);
    out.insert(out.end(), more.begin(), more.end());
  }
  return out;
}

// The tick among `cmd` and its batch, or an empty command.
term::Cmd TickOf(const term::Cmd& cmd) {
  if (cmd.kind() == term::Cmd::Kind::kTick) {
    return cmd;
  }
  // One level is enough, since withTick and copy put their tick directly into the batch they
  // return.
  for (const term::Cmd& c : cmd.commands()) {
    if (c.kind() == term::Cmd::Kind::kTick) {
      return c;
    }
  }
  return {};
}

class ConsoleTest : public DashboardTest {
 protected:
  Console Start(Clipboard clipboard, int width = 100) {
    // Dashboard has no default constructor, so one with a null client holds the place until the
    // next statement but one replaces it; nothing is asked of it before that.
    Console c{.d = Dashboard(nullptr)};
    // The lambda keeps its own copy of the pointer; a reference to the local `c` would dangle once
    // this function returns.
    auto now = c.now;
    c.d = NewDashboard(
        fake, [now] { return *now; }, clipboard);
    term::Cmd init = c.d.Init();
    c.d = c.d.Update(term::WindowSizeMsg{width, 30}).first;
    // Same order as in Started: size first, then the list, which also starts the ticks.
    c.d = c.d.Update(init.RunNow()).first;
    return c;
  }
};

TEST_F(ConsoleTest, CopyTheIDUnderTheCursorAndSayItForTwoSeconds) {
  Console c = Start(Clipboard::kOSC52);
  c.d = Key(c.d, "j");
  auto [copied, cmd] = c.d.Update(term::KeyMsg{"c"});
  // The ID's four bytes are one full group of three and one byte over, hence the "==".
  EXPECT_EQ(Sends(cmd), std::vector<std::string>{"\x1b]52;c;aWQtMQ==\x1b\\"}) << "id-1";
  term::Cmd over = TickOf(cmd);
  ASSERT_TRUE(over);
  EXPECT_EQ(over.delay(), std::chrono::duration_cast<term::Duration>(kNoticeTime));
  const std::string footer =
      "   tab: switch  •  ↑/↓: navigate  •  n: new  •  d: delete  •  r: refresh  •  q: quit";
  EXPECT_EQ(Lines(copied.View()).back(), footer + "  Copied ");
  *c.now += std::chrono::milliseconds(1999);
  // At 1999 ms the clock is still before the deadline. One millisecond more makes the two equal,
  // and the footer's strict comparison drops the notice.
  EXPECT_EQ(Lines(copied.View()).back(), footer + "  Copied ");
  *c.now += std::chrono::milliseconds(1);
  // The message changes no field; it stands for the redraw that lets the footer look at the clock
  // again.
  Dashboard after = copied.Update(over.RunNow()).first;
  EXPECT_EQ(Lines(after.View()).back(), footer + " ") << "gone after two seconds";

  // A terminal known to refuse the request is sent nothing, and the footer says so.
  Console refused = Start(Clipboard::kRefused, 130);
  // The width is 130 because the longer notice needs 116 columns beside the hints, more than the
  // default 100, while the added hints, at 131, still stay out.
  auto [told, none] = refused.d.Update(term::KeyMsg{"c"});
  EXPECT_TRUE(Sends(none).empty());
  EXPECT_NE(Lines(told.View()).back().find("  No clipboard in this terminal"), std::string::npos);
  // Nothing to copy: nothing happens.
  fake->list = std::vector<api::Identity>{};
  Console empty = Start(Clipboard::kOSC52);
  // An empty command also means no timer, and so no notice.
  EXPECT_FALSE(empty.d.Update(term::KeyMsg{"c"}).second);
}

TEST_F(ConsoleTest, CopyTheCodeVerifyFound) {
  api::VerificationResult found;
  found.Found = true;
  found.Type = "code";
  found.Value = "482913";
  found.Confidence = 0.94;
  fake->verify = found;
  Console c = Start(Clipboard::kOSC52);
  c.d = Key(Key(c.d, "tab"), "enter");
  // The message is open to "c" only through its shown code, and "v" has not been pressed yet.
  EXPECT_FALSE(c.d.Update(term::KeyMsg{"c"}).second) << "no code shown yet";
  c.d = Key(c.d, "v");
  EXPECT_NE(c.d.View().find("  Code 482913 (94%)"), std::string::npos);
  auto [copied, cmd] = c.d.Update(term::KeyMsg{"c"});
  // Six bytes are two full groups of three, so no "=" follows.
  EXPECT_EQ(Sends(cmd), std::vector<std::string>{"\x1b]52;c;NDgyOTEz\x1b\\"});
  // The Account tab copies nothing.
  EXPECT_FALSE(Key(copied, "tab").Update(term::KeyMsg{"c"}).second);
}

TEST_F(ConsoleTest, NewKeysJoinTheFooterOnlyWhereAllOfThemFit) {
  const std::string inboxes =
      "   tab: switch  •  ↑/↓: navigate  •  n: new  •  d: delete  •  r: refresh  •  q: quit";
  const std::string more = "  •  /: filter  •  c: copy  •  PgUp/PgDn: page";
  struct Case {
    int width;
    std::string footer;
  };
  // The expected text already has the style's leading blank but not the trailing one, hence the 1:
  // 130 columns and 1 make 131. One column less must drop all three added hints together.
  const int full = static_cast<int>(text::DisplayWidth(inboxes + more)) + 1;
  const Case cases[] = {
      {full, inboxes + more + " "},
      {full - 1, inboxes + " "},
      {60, inboxes + " "},  // the specified hints stay whole even where they do not fit
  };
  for (const Case& c : cases) {
    Console console = Start(Clipboard::kOSC52, c.width);
    EXPECT_EQ(Lines(console.d.View()).back(), c.footer) << c.width;
  }
  // Wide enough for Messages too, whose full footer takes 138 columns.
  Console wide = Start(Clipboard::kOSC52, 200);
  EXPECT_EQ(Lines(Key(wide.d, "tab").View()).back(),
            "   tab: switch  •  ↑/↓: navigate  •  enter: select  •  esc: back  •  r: refresh  •  "
            "q: quit  •  v: verify  •  c: copy  •  PgUp/PgDn: page ");
  EXPECT_EQ(Lines(Key(Key(wide.d, "tab"), "tab").View()).back(),
            "   tab: switch  •  r: refresh  •  q: quit ");
}

TEST_F(ConsoleTest, TheExpiryColumnTicksOnlyWhileInboxesIsShown) {
  fake->list = Idents(2);
  Console c = Start(Clipboard::kOSC52);
  // The first list started the tick; a tick renews itself while Inboxes is shown.
  EXPECT_TRUE(c.d.ticking());
  auto [ticked, next] = c.d.Update(expiryTickMsg{});
  // The renewed tick comes back alone and not in a batch, as no task goes with it.
  ASSERT_EQ(next.kind(), term::Cmd::Kind::kTick);
  EXPECT_EQ(next.delay(), std::chrono::duration_cast<term::Duration>(kExpiryTick));
  EXPECT_EQ(ticked.View(), c.d.View()) << "the same clock, the same text";
  // On another tab the pending tick ends the chain.
  Dashboard away = Key(ticked, "tab");
  // The tick asked for on Inboxes arrives on Messages: no successor is made and the flag is
  // cleared, which is what lets a later list start a new chain.
  auto [stopped, none] = away.Update(next.RunNow());
  EXPECT_FALSE(none);
  EXPECT_FALSE(stopped.ticking());
  // Back on Inboxes, its new list starts the chain again, once.
  auto [back, fetch] = stopped.Update(term::KeyMsg{"shift+tab"});
  // Entering the tab brings only the fetch; the tick comes with its answer.
  auto [listed, cmd] = back.Update(fetch.RunNow());
  EXPECT_TRUE(TickOf(cmd));
  EXPECT_TRUE(listed.ticking());
  auto [again, cmd2] = listed.Update(term::KeyMsg{"r"});
  // ticking_ is still set from the list before, so this reload's answer must add no second tick.
  EXPECT_FALSE(TickOf(again.Update(cmd2.RunNow()).second)) << "one chain at a time";
}

TEST_F(ConsoleTest, TheFilterLineTakesTheShellsLetters) {
  fake->list = Idents(20);
  Console c = Start(Clipboard::kOSC52);
  Dashboard d = Key(c.d, "/");
  // "q" and "c" are the shell's keys anywhere else on this tab; here each has to end up in the
  // filter's text.
  for (const char* k : {"q", "c", "1"}) {
    auto [next, cmd] = d.Update(term::KeyMsg{k});
    EXPECT_FALSE(cmd) << k << " is typed, not obeyed";
    d = next;
  }
  EXPECT_EQ(d.inbox().filter(), "qc1");
  // One of the three keys that still reach the shell while the filter is edited.
  EXPECT_EQ(d.Update(term::KeyMsg{"ctrl+c"}).second.kind(), term::Cmd::Kind::kQuit);
  // Once kept, "q" quits again and "c" copies.
  d = Key(Key(Key(Key(Key(d, "esc"), "/"), "1"), "9"), "enter");
  // "esc" dropped the earlier text and "19" was typed in its place; among numbers 0 to 19 it fits
  // one identity.
  EXPECT_NE(d.View().find("  1 of 20 identity(ies)"), std::string::npos);
  EXPECT_EQ(d.Update(term::KeyMsg{"q"}).second.kind(), term::Cmd::Kind::kQuit);
  // "enter" ended the editing but kept the filter, so the cursor stands on the one row left and
  // "c" copies that ID.
  EXPECT_EQ(Sends(d.Update(term::KeyMsg{"c"}).second), std::vector<std::string>{OSC52("id-19")});
}

}  // namespace
}  // namespace keld::tui
