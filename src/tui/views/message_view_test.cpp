/*
 * Drives the Messages tab through its public surface alone: keys and task results go into Update,
 * and the drawn text, the getters and the calls recorded by a fake service are checked. A request
 * takes two steps, since Update hands back a changed view and a command, and the service is asked
 * when the test runs that command. The fake's answer therefore has to be set before the command
 * runs, though it may be set after the key press. Holding a result back and delivering it later is
 * how the tests put answers out of order. Helpers climb the levels one on top of another, from
 * inbox list to table to open message, while the live poll tests keep the follow-up commands that
 * those helpers drop.
 */
#include "tui/views/message_view.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "support/fake_views_service.h"
#include "term/keys.h"
#include "tui/profile_fixture.h"

namespace keld::tui::views {
namespace {

// ID and InboxID differ on purpose: Ident(1) has ID id-01 and InboxID inbox-id-01, so a request
// made with the wrong one shows up in the recorded calls. The number is padded to two digits,
// which the expected texts rely on.
api::Identity Ident(int i, std::optional<std::string> label = std::nullopt) {
  char id[16], email[32];
  std::snprintf(id, sizeof id, "id-%02d", i);
  std::snprintf(email, sizeof email, "user%02d@example.com", i);
  api::Identity x;
  x.ID = id;
  x.Email = email;
  x.InboxID = "inbox-" + std::string(id);  // never used as the key
  x.Label = std::move(label);
  return x;
}

// Row i holds Ident(i), so a cursor position and the identity expected there share a number.
std::vector<api::Identity> Idents(int n) {
  std::vector<api::Identity> out;
  for (int i = 0; i < n; ++i) {
    out.push_back(Ident(i));
  }
  return out;
}

// The time is 20 bytes long, two more than its table column, so every table row built from this
// ends in "12:00:0". The name and subject carry the number without padding ("Sender 7"), the ID
// and address with it ("m-07").
api::Message Mail(int i) {
  char id[16], from[40], name[24], subject[24];
  std::snprintf(id, sizeof id, "m-%02d", i);
  std::snprintf(from, sizeof from, "sender%02d@example.com", i);
  std::snprintf(name, sizeof name, "Sender %d", i);
  std::snprintf(subject, sizeof subject, "Subject %d", i);
  return api::Message{id, from, name, subject, std::nullopt, "2025-03-01T12:00:00Z"};
}

// Mail(0) is the top row, and the index of a row is the number in its ID until a test merges new
// mail above it.
std::vector<api::Message> Mails(int n) {
  std::vector<api::Message> out;
  for (int i = 0; i < n; ++i) {
    out.push_back(Mail(i));
  }
  return out;
}

// Text and HTML are separate optionals because a missing text and an empty one are drawn
// differently.
api::MessageFull Full(const api::Message& m, std::optional<std::string> text,
                      std::optional<std::string> html = std::nullopt) {
  api::MessageFull f;
  // Assigning through a reference to the base copies just the part that a table row has too; the
  // two bodies are filled in afterwards.
  static_cast<api::Message&>(f) = m;
  f.BodyText = std::move(text);
  f.BodyHTML = std::move(html);
  return f;
}

// "line 1\nline 2\n...line n".
std::string NumberedLines(int n) {
  std::string body;
  for (int i = 1; i <= n; ++i) {
    // The newline goes before each line except the first, so n lines hold n - 1 newlines and the
    // text ends with its last line, not with an empty one.
    body += (i > 1 ? "\n" : "") + ("line " + std::to_string(i));
  }
  return body;
}

// The rule character takes three bytes in UTF-8, so it can't be repeated with the string
// constructor that fills with one char. The same three bytes plus two newlines are the 5 that
// tests add after finding the end of the rule.
std::string Rule(int n) {
  std::string r;
  for (int i = 0; i < n; ++i) {
    r += "─";
  }
  return r;
}

// Without a newline rfind gives npos, and adding 1 wraps to 0, so the whole text comes back. For a
// text that ends in a newline the result is empty, which is why callers cut that newline off
// first.
std::string LastLine(const std::string& view) { return view.substr(view.rfind('\n') + 1); }

// The helpers return views by value, and Update leaves the view it is called on as it was, so a
// test can branch several times from one saved state. The answers in the fake are shared by all
// those views and are replaced by each later helper call.
class MessageViewTest : public ProfileTest {
 protected:
  // Runs the task and hands its message to the view.
  static MessageView Apply(const MessageView& v, const term::Cmd& task) {
    // ASSERT_TRUE can't be used here, as it returns without a value and this function has to
    // return a view.
    EXPECT_TRUE(task);
    // Only the view is kept. The poll that an arriving table starts is dropped, so tests built on
    // this helper never see a live answer unless they make one themselves.
    return v.Update(task.RunNow()).first;
  }
  static MessageView Press(MessageView v, const std::string& key, int times = 1) {
    // Commands are dropped here as well: a key that makes a request leaves the view loading, with
    // its answer never delivered.
    for (int i = 0; i < times; ++i) {
      v = v.Update(term::KeyMsg{key}).first;
    }
    return v;
  }
  // "enter", and the request it makes answered now.
  static MessageView Enter(const MessageView& v) {
    auto [next, task] = v.Update(term::KeyMsg{"enter"});
    return Apply(next, task);
  }
  // The inbox list of `ids` at area height `height`.
  MessageView Inboxes(std::vector<api::Identity> ids, int height = 20) {
    // The size is set before the list arrives, so the first frame drawn already has the right
    // number of rows. At the default height of 20 that is 16 inboxes, 14 messages or 10 body
    // lines.
    MessageView v = NewMessageView(fake);
    v.SetSize(100, height);
    // Has to come before the next line, which runs the fetch at once.
    fake->list = std::move(ids);
    return Apply(v, v.Init());
  }
  // The table of the first of three inboxes, holding `mails`.
  MessageView Table(std::vector<api::Message> mails, int height = 20) {
    MessageView v = Inboxes(Idents(3), height);
    // The inbox cursor is still on row 0, so the inbox opened is id-00; the two others give tests
    // somewhere to move to.
    fake->messages = std::move(mails);
    return Enter(v);
  }
  // The first message of a table of three, with `body` as its text.
  MessageView Detail(std::optional<std::string> body, int height = 20) {
    MessageView v = Table(Mails(3), height);
    // Enter asks for the row under the cursor, which is row 0 of a fresh table, so the answer is
    // built from Mail(0) to match.
    fake->message = Full(Mail(0), std::move(body));
    MessageView out = Enter(v);
    // Forgets the three calls made on the way here, so a test can compare the whole record with
    // its own requests.
    fake->ClearCalls();
    return out;
  }

  // A new fixture object is made for each test, so no answer or recorded call carries over from
  // one test to the next.
  std::shared_ptr<FakeService> fake = std::make_shared<FakeService>();
};

TEST_F(MessageViewTest, WhatFitsFollowsTheHeight) {
  struct Case {
    int height, list, table, body;
  };
  // At height 20 the body would get 20 - 12 = 8 lines and is raised to its least, 10; at 21 it is
  // still 9 and raised. At height 4 the lists come to 0 and -2 and are both raised to 3. Height 30
  // is above every minimum: 26, 24 and 18.
  const Case cases[] = {{20, 16, 14, 10}, {30, 26, 24, 18}, {4, 3, 3, 10}, {21, 17, 15, 10}};
  for (const auto& c : cases) {
    MessageView v = NewMessageView(fake);
    v.SetSize(80, c.height);
    EXPECT_EQ(v.visibleListRows(), c.list) << c.height;
    EXPECT_EQ(v.visibleTableRows(), c.table) << c.height;
    EXPECT_EQ(v.visibleBodyLines(), c.body) << c.height;
  }
  // And what is drawn agrees.
  MessageView list = Inboxes(Idents(40), 30);
  // The inbox list ends in a newline after its range, unlike the table, so the last byte is cut
  // before the last line is taken.
  EXPECT_EQ(LastLine(list.View().substr(0, list.View().size() - 1)), "  [1-26 of 40]");
  EXPECT_EQ(LastLine(Table(Mails(40), 30).View()), "  40 message(s)  [1-24 of 40]");
  EXPECT_EQ(LastLine(Detail(NumberedLines(40), 30).View()),
            "  -- 22 more lines (j/k to scroll) --");
}

TEST_F(MessageViewTest, InboxList) {
  // The view counts as loading from its construction, before Init's command has run, so the first
  // frame never claims that there are no identities.
  MessageView start = NewMessageView(fake);
  EXPECT_EQ(start.View(), "  Loading...");
  EXPECT_EQ(start.state(), MessageState::kInboxList);

  MessageView v = Inboxes({Ident(0, "work"), Ident(1)});
  EXPECT_EQ(fake->Calls(), std::vector<std::string>{"List"});
  EXPECT_EQ(v.View(),
            "  Select an inbox\n\n"
            "  ▸ user00@example.com (work)\n"
            "    user01@example.com\n");
  EXPECT_EQ(Press(v, "j").View(),
            "  Select an inbox\n\n"
            "    user00@example.com (work)\n"
            "  ▸ user01@example.com\n");

  MessageView empty = Inboxes({});
  EXPECT_EQ(empty.View(), "  Select an inbox\n\n  No identities found.");
  // With no row under the cursor there is nothing to open. Loading must stay false too: with no
  // request running, no answer would ever end it.
  auto [same, cmd] = empty.Update(term::KeyMsg{"enter"});
  EXPECT_FALSE(cmd);
  EXPECT_EQ(same.state(), MessageState::kInboxList);
  EXPECT_FALSE(same.loading());
}

TEST_F(MessageViewTest, InboxListScrolls) {
  struct Case {
    std::vector<std::pair<std::string, int>> keys;
    int cur, offset;
    std::string range;
  };
  // Sixteen rows fit. After 16 steps the cursor is on index 16, one past the window, so the offset
  // becomes 1 and rows 2 to 17 show. Forty steps stop at the last index, 19, with offset 20 - 16 =
  // 4. From there 16 steps up reach index 3, above the window, and the offset follows to 3.
  const Case cases[] = {
      {{}, 0, 0, "  [1-16 of 20]"},           {{{"down", 16}}, 16, 1, "  [2-17 of 20]"},
      {{{"j", 40}}, 19, 4, "  [5-20 of 20]"}, {{{"j", 19}, {"k", 16}}, 3, 3, "  [4-19 of 20]"},
      {{{"up", 2}}, 0, 0, "  [1-16 of 20]"},
  };
  for (const auto& c : cases) {
    MessageView v = Inboxes(Idents(20));
    for (const auto& [key, times] : c.keys) {
      v = Press(v, key, times);
    }
    EXPECT_EQ(v.inboxCur(), c.cur);
    EXPECT_EQ(v.inboxOffset(), c.offset);
    std::string view = v.View();
    // The view's last byte is a newline, so the backward search starts at size - 2 to find the
    // newline in front of the last line, not the one behind it.
    EXPECT_EQ(view.substr(view.rfind('\n', view.size() - 2) + 1), c.range + "\n");
    EXPECT_NE(view.find("  ▸ " + Ident(c.cur).Email), std::string::npos);
  }
}

TEST_F(MessageViewTest, DownThroughTheLevelsAndBack) {
  MessageView v = Inboxes(Idents(3));
  v = Press(v, "down");
  auto [opening, task] = v.Update(term::KeyMsg{"enter"});
  EXPECT_EQ(opening.state(), MessageState::kMessageList);
  EXPECT_TRUE(opening.loading());
  EXPECT_EQ(opening.inboxID(), "id-01") << "the identity's own ID, not its InboxID";
  EXPECT_EQ(opening.View(), "  Loading...");
  // Set after the key press and still in time, because the request is made when the task runs in
  // the next line.
  fake->messages = std::vector<api::Message>{Mail(0), Mail(1)};
  v = Apply(opening, task);
  EXPECT_EQ(fake->Calls(), (std::vector<std::string>{"List", "Messages id-01"}));
  // The columns are 24, 36 and 18 wide with two spaces between them, and two more in front hold
  // the cursor mark. The time is cut to 18 bytes without dots, unlike a long sender or subject.
  EXPECT_EQ(
      v.View(),
      "  Messages for user01@example.com\n\n"
      "  FROM                      SUBJECT                               RECEIVED          \n"
      "  " +
          Rule(24) + "  " + Rule(36) + "  " + Rule(18) +
          "\n"
          "▸ Sender 0                  Subject 0                             2025-03-01T12:00:0\n"
          "  Sender 1                  Subject 1                             2025-03-01T12:00:0\n"
          "\n"
          "  2 message(s)");

  v = Press(v, "j");
  // The cursor is on row 1, so this must ask for m-01 with the inbox's ID in front, as the
  // recorded call shows below.
  auto [reading, get] = v.Update(term::KeyMsg{"enter"});
  EXPECT_EQ(reading.state(), MessageState::kMessageDetail);
  EXPECT_TRUE(reading.loading());
  fake->message = Full(Mail(1), "Hi there,\nyour code is 123456.");
  v = Apply(reading, get);
  EXPECT_EQ(fake->Calls().back(), "GetMessage id-01 m-01");
  EXPECT_EQ(v.View(),
            "  Subject 1\n\n"
            "  From: Sender 1 <sender01@example.com>\n"
            "  Date: 2025-03-01T12:00:00Z\n\n"
            "  " +
                Rule(60) +
                "\n\n"
                "  Hi there,\n"
                "  your code is 123456.\n");
  auto [stay, none] = v.Update(term::KeyMsg{"enter"});
  EXPECT_FALSE(none) << "no level below a message";

  // Going up clears what belonged to the level that is left.
  MessageView up = Press(Press(v, "j", 3), "esc");
  EXPECT_EQ(up.state(), MessageState::kMessageList);
  EXPECT_EQ(up.detail(), nullptr);
  EXPECT_EQ(up.scroll(), 0);
  EXPECT_EQ(up.cursor(), 1) << "the table keeps its cursor";
  MessageView top = Press(up, "backspace");
  EXPECT_EQ(top.state(), MessageState::kInboxList);
  EXPECT_TRUE(top.messages().empty());
  EXPECT_EQ(top.cursor(), 0);
  EXPECT_EQ(top.msgOffset(), 0);
  // The inbox cursor belongs to the level returned to, so it stays on the inbox that was open
  // while the table's cursor and offset are reset.
  EXPECT_EQ(top.inboxCur(), 1);
  auto [still, nothing] = top.Update(term::KeyMsg{"esc"});
  EXPECT_FALSE(nothing);
  EXPECT_EQ(still.state(), MessageState::kInboxList);
}

TEST_F(MessageViewTest, EmptyInbox) {
  MessageView v = Table({});
  EXPECT_EQ(v.View(),
            "  Messages for user00@example.com\n\n"
            "  No messages yet.\n\n"
            "  Press esc to go back");
  // Same rule as for an empty inbox list: no row, no request, no change of screen.
  auto [same, cmd] = v.Update(term::KeyMsg{"enter"});
  EXPECT_FALSE(cmd);
  EXPECT_EQ(same.state(), MessageState::kMessageList);
}

TEST_F(MessageViewTest, TableCells) {
  struct Case {
    std::string name;
    api::Message mail;
    std::string row;
  };
  // Takes any callable that edits a message, so each case below states just the field in which it
  // differs from Mail(1).
  auto with = [](auto change) {
    api::Message m = Mail(1);
    change(m);
    return m;
  };
  // A missing and an empty field look the same in the table: the address stands in for the name,
  // and "(no subject)" for the subject. A cell exactly as wide as its column is kept whole. One
  // byte more and it is cut to width - 2 plus two dots: 25 bytes become 22 and "..", 37 become 34
  // and "..".
  const Case cases[] = {
      {"name", Mail(1),
       "  Sender 1                  Subject 1                             2025-03-01T12:00:0"},
      {"empty name", with([](api::Message& m) { m.FromName = ""; }),
       "  sender01@example.com      Subject 1                             2025-03-01T12:00:0"},
      {"no name", with([](api::Message& m) { m.FromName.reset(); }),
       "  sender01@example.com      Subject 1                             2025-03-01T12:00:0"},
      {"empty subject", with([](api::Message& m) { m.Subject = ""; }),
       "  Sender 1                  (no subject)                          2025-03-01T12:00:0"},
      {"no subject", with([](api::Message& m) { m.Subject.reset(); }),
       "  Sender 1                  (no subject)                          2025-03-01T12:00:0"},
      {"25-byte sender", with([](api::Message& m) { m.FromName = "abcdefghijklmnopqrstuvwxy"; }),
       "  abcdefghijklmnopqrstuv..  Subject 1                             2025-03-01T12:00:0"},
      {"24-byte sender", with([](api::Message& m) { m.FromName = "abcdefghijklmnopqrstuvwx"; }),
       "  abcdefghijklmnopqrstuvwx  Subject 1                             2025-03-01T12:00:0"},
      {"37-byte subject",
       with([](api::Message& m) { m.Subject = "0123456789012345678901234567890123456"; }),
       "  Sender 1                  0123456789012345678901234567890123..  2025-03-01T12:00:0"},
      {"short time", with([](api::Message& m) { m.ReceivedAt = "yesterday"; }),
       "  Sender 1                  Subject 1                             yesterday         "},
  };
  for (const auto& c : cases) {
    // Mail(0) goes first to take the cursor mark, so the row under test starts with two blanks.
    // The newlines around the searched text make sure that the row is matched whole, with nothing
    // after the time column.
    std::string view = Table({Mail(0), c.mail}).View();
    EXPECT_NE(view.find("\n" + c.row + "\n"), std::string::npos) << c.name << "\n" << view;
  }
}

TEST_F(MessageViewTest, TableCountRangeAndRefresh) {
  MessageView v = Table(Mails(30));
  EXPECT_EQ(LastLine(v.View()), "  30 message(s)  [1-14 of 30]");
  // With 14 rows in the window, index 20 is its last row once the offset is 20 - 13 = 7, which is
  // drawn as 8 to 21.
  v = Press(v, "down", 20);
  EXPECT_EQ(v.cursor(), 20);
  EXPECT_EQ(v.msgOffset(), 7);
  EXPECT_EQ(LastLine(v.View()), "  30 message(s)  [8-21 of 30]");
  // Ten steps up land on index 10, still inside the window of 7 to 20, so nothing scrolls. Fifteen
  // land on index 5, above it, and the offset drops to 5.
  EXPECT_EQ(LastLine(Press(v, "k", 10).View()), "  30 message(s)  [8-21 of 30]");
  EXPECT_EQ(LastLine(Press(v, "k", 15).View()), "  30 message(s)  [6-19 of 30]");

  // "r" reloads the table and shows it from its top.
  auto [reloading, task] = v.Update(term::KeyMsg{"r"});
  EXPECT_TRUE(reloading.loading());
  // Clears the calls that built the table, so the next check proves that the refresh made one
  // request and no more.
  fake->ClearCalls();
  v = Apply(reloading, task);
  EXPECT_EQ(fake->Calls(), std::vector<std::string>{"Messages id-00"});
  EXPECT_EQ(v.cursor(), 0);
  EXPECT_EQ(v.msgOffset(), 0);
  EXPECT_NE(v.View().find("▸ Sender 0 "), std::string::npos);
  EXPECT_EQ(LastLine(v.View()), "  30 message(s)  [1-14 of 30]");
}

TEST_F(MessageViewTest, DetailFallbacks) {
  struct Case {
    std::string name;
    std::optional<std::string> from_name, subject, text, html;
    std::string head, body;
  };
  const std::string kFrom = "  From: Sender 0 <sender00@example.com>\n";
  // An open message is more literal than a table row: an empty subject stays empty and only a
  // missing one is replaced. An empty name leaves its two spaces in "From:  <", a missing one
  // leaves a single space. Text wins as soon as it is present, even empty, and HTML is drawn as it
  // stands, tags included.
  const Case cases[] = {
      {"empty subject", "Sender 0", "", "b", {}, "  \n\n" + kFrom, "  b\n"},
      {"no subject", "Sender 0", {}, "b", {}, "  (no subject)\n\n" + kFrom, "  b\n"},
      {"empty name", "", "S", "b", {}, "  S\n\n  From:  <sender00@example.com>\n", "  b\n"},
      {"no name", {}, "S", "b", {}, "  S\n\n  From: <sender00@example.com>\n", "  b\n"},
      {"html only", "Sender 0", "S", {}, "<p>hi</p>", "  S\n\n" + kFrom, "  <p>hi</p>\n"},
      {"empty text wins over html", "Sender 0", "S", "", "<p>hi</p>", "  S\n\n" + kFrom, "  \n"},
      {"no body", "Sender 0", "S", {}, {}, "  S\n\n" + kFrom, "  (empty body)\n"},
  };
  for (const auto& c : cases) {
    api::Message m = Mail(0);
    m.FromName = c.from_name;
    m.Subject = c.subject;
    MessageView v = Table({m});
    fake->message = Full(m, c.text, c.html);
    std::string view = Enter(v).View();
    EXPECT_EQ(view.substr(0, c.head.size()), c.head) << c.name;
    // Everything after the rule and the blank line is the body; searching from the end finds the
    // rule's last character.
    EXPECT_EQ(view.substr(view.rfind("─\n\n") + 5), c.body) << c.name;
  }
}

TEST_F(MessageViewTest, BodyScrolling) {
  MessageView v = Detail(NumberedLines(25));
  auto body = [](const MessageView& m) {
    std::string view = m.View();
    return view.substr(view.rfind("─\n\n") + 5);
  };
  std::string first;
  for (int i = 1; i <= 10; ++i) {
    first += "  line " + std::to_string(i) + "\n";
  }
  // The footer counts the lines below the window: 25 - 10 = 15. It goes away once the last line is
  // on screen.
  EXPECT_EQ(body(v), first + "\n  -- 15 more lines (j/k to scroll) --");

  v = Press(v, "j", 15);
  std::string last;
  for (int i = 16; i <= 25; ++i) {
    last += "  line " + std::to_string(i) + "\n";
  }
  EXPECT_EQ(body(v), last);
  v = Press(v, "down", 9);
  EXPECT_EQ(body(v), "  line 25\n");
  // Beyond the last line the count keeps rising, the screen does not change, and as many
  // presses back change nothing either.
  v = Press(v, "j", 3);
  EXPECT_EQ(v.scroll(), 27);
  EXPECT_EQ(body(v), "  line 25\n");
  // Brings the count from 27 back to 24, the last index, so the next press up is the first that
  // moves the text.
  v = Press(v, "k", 3);
  EXPECT_EQ(body(v), "  line 25\n");
  v = Press(v, "up");
  EXPECT_EQ(body(v), "  line 24\n  line 25\n");
  v = Press(v, "up", 40);
  EXPECT_EQ(v.scroll(), 0);
  EXPECT_EQ(body(v), first + "\n  -- 15 more lines (j/k to scroll) --");
}

TEST_F(MessageViewTest, BodyLinesCannotControlTheTerminal) {
  // Only a newline splits lines, so the carriage return in front of it stays and is drawn as ^M,
  // as is the one inside the second line. Written raw, the escape sequences would clear the screen
  // and turn the text red, and a carriage return would send the terminal's cursor back over its
  // own line.
  MessageView v = Detail("line one\r\nline\x1b[2Jtwo\rthree\x07\r\n\x1b[31mred");
  std::string view = v.View();
  EXPECT_EQ(view.substr(view.rfind("─\n\n") + 5),
            "  line one^M\n"
            "  line^[[2Jtwo^Mthree^G^M\n"
            "  ^[[31mred\n");
}

TEST_F(MessageViewTest, ErrorsInEveryStateAndWhatSurvives) {
  const std::string kErr =
      "  Error: list messages: gone (HTTP 404)\n\n  Press r to retry, esc to go back";
  // A failed table fetch: the screen shows the error, the inbox list survives.
  MessageView v = Inboxes(Idents(3));
  // Set after the inbox list was fetched, so just the table request fails.
  fake->messages = Fail("list messages: gone (HTTP 404)");
  MessageView failed = Enter(v);
  EXPECT_EQ(failed.View(), kErr);
  EXPECT_EQ(failed.state(), MessageState::kMessageList);
  EXPECT_EQ(failed.identities().size(), 3u);

  // "esc" changes the state under the error but does not remove it.
  MessageView up = Press(failed, "esc");
  EXPECT_EQ(up.state(), MessageState::kInboxList);
  EXPECT_EQ(up.View(), kErr);
  // "r" clears it at once in a list state.
  auto [reloading, task] = up.Update(term::KeyMsg{"r"});
  EXPECT_EQ(reloading.View(), "  Loading...");
  // The first 19 bytes are the title and its blank line, enough to tell the list screen from the
  // error.
  EXPECT_EQ(Apply(reloading, task).View().substr(0, 19), "  Select an inbox\n\n");

  // A failed inbox fetch keeps the table that is open.
  MessageView table = Table(Mails(2));
  fake->list = Fail("list identities: down");
  // Init's fetch can be run on a view at any level; its result is applied without leaving the open
  // table.
  MessageView list_failed = Apply(table, table.Init());
  EXPECT_EQ(list_failed.View(),
            "  Error: list identities: down\n\n  Press r to retry, esc to go back");
  EXPECT_EQ(list_failed.messages().size(), 2u);
  EXPECT_EQ(list_failed.identities().size(), 3u);
  // The next result without error clears it.
  fake->messages = Mails(4);
  // The result goes to the view that still shows the error, not to the one the key press returned,
  // so it is the arriving table that must clear the error here.
  MessageView cleared = Apply(list_failed, list_failed.Update(term::KeyMsg{"r"}).second);
  EXPECT_FALSE(cleared.err());
  EXPECT_EQ(LastLine(cleared.View()), "  4 message(s)");
}

TEST_F(MessageViewTest, RefreshOnAnOpenMessageAsksForItAgain) {
  MessageView v = Press(Detail(NumberedLines(30)), "j", 5);
  auto [reloading, task] = v.Update(term::KeyMsg{"r"});
  EXPECT_TRUE(reloading.loading());
  ASSERT_TRUE(task) << "never left loading with no request running";
  fake->message = Full(Mail(0), "fresh");
  MessageView after = Apply(reloading, task);
  // The helper cleared the record, so this also shows that neither the table nor the inbox list
  // was fetched again.
  EXPECT_EQ(fake->Calls(), std::vector<std::string>{"GetMessage id-00 m-00"});
  EXPECT_FALSE(after.loading());
  EXPECT_EQ(after.scroll(), 0);
  EXPECT_EQ(after.View().substr(after.View().rfind("─\n\n") + 5), "  fresh\n");

  // After a failed fetch there is no open message: the one under the table's cursor is asked
  // for, as "enter" did, and the error goes at once.
  MessageView table = Press(Table(Mails(3)), "j", 2);
  // The cursor is on row 2 when this fetch fails, so the retry further down has to name m-02 and
  // not the top row.
  fake->message = Fail("get message: timeout");
  MessageView failed = Enter(table);
  EXPECT_EQ(failed.detail(), nullptr);
  fake->ClearCalls();
  auto [retrying, again] = failed.Update(term::KeyMsg{"r"});
  EXPECT_FALSE(retrying.err());
  EXPECT_TRUE(retrying.loading());
  fake->message = Full(Mail(2), "ok");
  EXPECT_EQ(Apply(retrying, again).View().substr(0, 11), "  Subject 2");
  EXPECT_EQ(fake->Calls(), std::vector<std::string>{"GetMessage id-00 m-02"});

  // With no message open and an empty table there is nothing to ask for: nothing changes.
  MessageView orphan = failed.Update(messagesFetchedMsg{{}, {}, "id-00"}).first;
  // The empty table was applied while the detail screen stayed up, so there is neither an open
  // message nor a row under the cursor to take an ID from.
  auto [same, none] = orphan.Update(term::KeyMsg{"r"});
  EXPECT_FALSE(none);
  EXPECT_FALSE(same.loading());
}

TEST_F(MessageViewTest, ResultsThatArriveAfterTheUserMovedOn) {
  MessageView v = Inboxes(Idents(3));
  // Open inbox 0; go back before its table arrives; open inbox 2.
  auto [first, first_task] = v.Update(term::KeyMsg{"enter"});
  // Going back leaves the first request unanswered but still deliverable; two steps down then put
  // the cursor on inbox 2.
  MessageView second = Press(Press(first, "esc"), "j", 2);
  auto [opened, second_task] = second.Update(term::KeyMsg{"enter"});
  fake->messages = std::vector<api::Message>{Mail(7)};
  // Both answers are made now and delivered later. They hold different messages, so the rows on
  // screen tell which of the two was taken.
  term::Msg old_table = first_task.RunNow();
  fake->messages = std::vector<api::Message>{Mail(8), Mail(9)};
  term::Msg new_table = second_task.RunNow();
  EXPECT_EQ(fake->Calls().back(), "Messages id-02");

  // The older table belongs to inbox 0: it is dropped, never shown under inbox 2's title, and
  // inbox 2's own table is still awaited.
  MessageView stale = opened.Update(old_table).first;
  EXPECT_EQ(stale.View(), "  Loading...");
  EXPECT_TRUE(stale.messages().empty());
  MessageView fresh = stale.Update(new_table).first;
  EXPECT_EQ(LastLine(fresh.View()), "  2 message(s)");
  EXPECT_NE(fresh.View().find("▸ Sender 8"), std::string::npos);
  // "enter" then asks inbox 2 for its own message.
  fake->message = Full(Mail(8), "mine");
  auto [reading8, get8] = fresh.Update(term::KeyMsg{"enter"});
  Apply(reading8, get8);
  EXPECT_EQ(fake->Calls().back(), "GetMessage id-02 m-08");

  // An inbox list that arrives while a table request runs ends the loading early.
  auto [waiting, table_task] = Press(Press(fresh, "esc"), "k").Update(term::KeyMsg{"enter"});
  // The new list puts Ident(6) on row 1, under the cursor, while the stored ID stays id-01. This
  // tells apart what is drawn from the cursor's row and what comes from the stored ID.
  fake->list = std::vector<api::Identity>{Ident(5), Ident(6)};
  MessageView early = Apply(waiting, waiting.Init());
  EXPECT_FALSE(early.loading());
  EXPECT_EQ(early.View(),
            "  Messages for user06@example.com\n\n  No messages yet.\n\n  Press esc to go back");
  EXPECT_EQ(early.inboxID(), "id-01") << "the request still belongs to the inbox opened";

  // A message that arrives after the user went back is kept but not shown.
  MessageView table = Table(Mails(2));
  auto [reading, get] = table.Update(term::KeyMsg{"enter"});
  // Leaves before the answer is in, so the view is back at the table while the request is still
  // counted as loading.
  MessageView back = Press(reading, "esc");
  fake->message = Full(Mail(0), "late");
  back = Apply(back, get);
  EXPECT_EQ(back.state(), MessageState::kMessageList);
  EXPECT_EQ(LastLine(back.View()), "  2 message(s)");
}

TEST_F(MessageViewTest, ShorterInboxListPullsTheCursorBack) {
  MessageView v = Press(Inboxes(Idents(20)), "j", 19);
  ASSERT_EQ(v.inboxOffset(), 4);
  fake->list = Idents(5);
  v = Apply(v, v.Init());
  // The cursor was on 19 and is pulled to 4, the last of five rows; left alone it would point past
  // the end of the list. The offset of 4 is still valid, so it stays and one row is shown.
  EXPECT_EQ(v.inboxCur(), 4);
  EXPECT_EQ(v.inboxOffset(), 4);
  EXPECT_NE(v.View().find("  ▸ user04@example.com"), std::string::npos);
  auto [opening, task] = v.Update(term::KeyMsg{"enter"});
  EXPECT_EQ(opening.inboxID(), "id-04");

  fake->list = std::vector<api::Identity>{};
  v = Apply(v, v.Init());
  // An empty list has no last row, so both positions go to 0 and not to -1.
  EXPECT_EQ(v.inboxCur(), 0);
  EXPECT_EQ(v.inboxOffset(), 0);
}

TEST_F(MessageViewTest, OtherMessagesChangeNothing) {
  MessageView v = Table(Mails(3));
  // Covers a key without a meaning, a window size and a value of an unrelated type. A size is
  // taken through SetSize and not through Update, so the 10 by 10 message must leave the drawing
  // as it is.
  for (const term::Msg& msg :
       {term::Msg(term::KeyMsg{"x"}), term::Msg(term::WindowSizeMsg{10, 10}), term::Msg(42)}) {
    auto [same, cmd] = v.Update(msg);
    EXPECT_FALSE(cmd);
    EXPECT_EQ(same.View(), v.View());
  }
}

// The table of the first of three inboxes holding `mails`, and the poll its arrival started.
std::pair<MessageView, term::Cmd> Opened(const std::shared_ptr<FakeService>& fake,
                                         std::vector<api::Message> mails) {
  // Goes the same way as the fixture's Table but keeps the command that comes with the table's
  // arrival, which is the first live poll.
  MessageView v = NewMessageView(fake);
  v.SetSize(100, 20);
  fake->list = Idents(3);
  v = v.Update(v.Init().RunNow()).first;
  auto [opening, fetch] = v.Update(term::KeyMsg{"enter"});
  fake->messages = std::move(mails);
  auto opened = opening.Update(fetch.RunNow());
  // Only calls made by the poll and its follow-ups are left to be recorded.
  fake->ClearCalls();
  return opened;
}

// The IDs of the table, top first.
std::vector<std::string> IDs(const MessageView& v) {
  std::vector<std::string> out;
  for (const api::Message& m : v.messages()) {
    out.push_back(m.ID);
  }
  return out;
}

TEST_F(MessageViewTest, NewMailArrivesOnTopWhileTheInboxIsOpen) {
  auto [v, poll] = Opened(fake, Mails(2));
  ASSERT_EQ(poll.kind(), term::Cmd::Kind::kTask) << "the first table starts the poll";
  EXPECT_NE(v.poll(), 0);

  // A poll that times out is renewed at once.
  fake->wait = api::WaitResult{.TimedOut = true};
  // A timeout is an ordinary answer and not a failure: it brings a new poll directly, with no
  // pause, and leaves the table alone. The 30 in the recorded call is kPollSeconds.
  auto [quiet, renewed] = v.Update(poll.RunNow());
  EXPECT_EQ(fake->Calls(), std::vector<std::string>{"Wait id-00 30"});
  ASSERT_EQ(renewed.kind(), term::Cmd::Kind::kTask);
  EXPECT_EQ(IDs(quiet), (std::vector<std::string>{"m-00", "m-01"}));

  // New mail: on top, marked, the cursor still on its row; the poll goes on.
  fake->wait = api::WaitResult{.Message = Mail(7)};
  // The cursor was on row 0, m-00. The new row goes in above it, so the cursor moves to 1 to stay
  // on the same message, and "enter" still opens what the user was looking at.
  auto [arrived, next] = quiet.Update(renewed.RunNow());
  EXPECT_EQ(IDs(arrived), (std::vector<std::string>{"m-07", "m-00", "m-01"}));
  EXPECT_TRUE(arrived.IsNew("m-07"));
  EXPECT_EQ(arrived.cursor(), 1);
  ASSERT_EQ(next.kind(), term::Cmd::Kind::kTask);
  std::string view = arrived.View();
  EXPECT_NE(view.find("  Sender 7                  Subject 7                             "
                      "2025-03-01T12:00:0 new\n"),
            std::string::npos)
      << testing::PrintToString(view);
  EXPECT_NE(view.find("▸ Sender 0 "), std::string::npos);
  EXPECT_EQ(LastLine(view), "  3 message(s)");

  // A message shown already is never shown twice: the table is asked for and compared.
  fake->ClearCalls();
  fake->wait = api::WaitResult{.Message = Mail(7)};
  // m-07 is in the table already, so the command that comes back is a fetch of the table and not
  // another poll.
  auto [same, refetch] = arrived.Update(next.RunNow());
  EXPECT_EQ(IDs(same), IDs(arrived));
  fake->messages = std::vector<api::Message>{Mail(8), Mail(7), Mail(0), Mail(1)};
  // Of the four messages fetched only m-08 is not held yet, so it alone is added on top and
  // marked. The poll is renewed once this merge is done.
  auto [merged, after] = same.Update(refetch.RunNow());
  EXPECT_EQ(fake->Calls(), (std::vector<std::string>{"Wait id-00 30", "Messages id-00"}));
  EXPECT_EQ(IDs(merged), (std::vector<std::string>{"m-08", "m-07", "m-00", "m-01"}));
  EXPECT_TRUE(merged.IsNew("m-08"));
  EXPECT_EQ(after.kind(), term::Cmd::Kind::kTask) << "and the poll goes on";

  // Opening a new message takes its mark away.
  MessageView reading = Press(Press(merged, "home"), "enter");
  // "home" puts the cursor on m-08. The mark goes with the key press itself: the message's fetch
  // is never run here.
  EXPECT_FALSE(reading.IsNew("m-08"));
  EXPECT_TRUE(reading.IsNew("m-07"));
}

TEST_F(MessageViewTest, APollStopsWhenTheInboxIsLeft) {
  auto [v, poll] = Opened(fake, Mails(2));
  fake->wait = api::WaitResult{.Message = Mail(9)};
  // The answer is taken while the inbox is open and held back, to be delivered once the poll it
  // belongs to has been stopped.
  term::Msg late = poll.RunNow();
  std::shared_ptr<api::transport::CancelToken> token = fake->last_cancel;
  ASSERT_TRUE(token);
  EXPECT_FALSE(token->Cancelled());

  // Update itself cancels nothing; it returns a command that does. Dropping that command would
  // leave the token uncancelled and the request waiting at the service.
  auto [left, stop] = v.Update(term::KeyMsg{"esc"});
  EXPECT_EQ(left.state(), MessageState::kInboxList);
  EXPECT_EQ(left.poll(), 0);
  ASSERT_EQ(stop.kind(), term::Cmd::Kind::kTask);
  EXPECT_FALSE(stop.RunNow().has_value()) << "stopping delivers nothing";
  EXPECT_TRUE(token->Cancelled());
  // The answer of the stopped poll changes nothing and starts nothing.
  auto [same, none] = left.Update(late);
  EXPECT_FALSE(none);
  EXPECT_TRUE(same.messages().empty());

  // Another inbox: its own poll; an answer of the first inbox's poll is not taken.
  auto [opening, fetch] = Press(left, "j").Update(term::KeyMsg{"enter"});
  auto [other, other_poll] = opening.Update(fetch.RunNow());
  EXPECT_TRUE(other_poll);
  // Each inbox opened gets a new poll number, which is how a late answer is told from a current
  // one.
  EXPECT_NE(other.poll(), v.poll());
  auto [still, nothing] = other.Update(late);
  EXPECT_FALSE(nothing);
  EXPECT_EQ(IDs(still), IDs(other));
  // Reading a message keeps the inbox open: no stop.
  auto [reading, get] = Press(other, "enter").Update(term::KeyMsg{"esc"});
  // Going from a message back to its table returns no command; a stop here would end live updates
  // for an inbox that is still open.
  EXPECT_FALSE(get);
  EXPECT_EQ(reading.poll(), other.poll());
}

TEST_F(MessageViewTest, AFailedPollPausesBeforeItAsksAgain) {
  auto [v, poll] = Opened(fake, Mails(1));
  fake->wait = std::unexpected(Error("service unavailable"));
  // The pause comes back as a tick and not as a task, so a service that fails at once isn't asked
  // again in a tight loop.
  auto [failed, pause] = v.Update(poll.RunNow());
  ASSERT_EQ(pause.kind(), term::Cmd::Kind::kTick);
  EXPECT_EQ(pause.delay(), std::chrono::duration_cast<term::Duration>(kPollPause));
  EXPECT_FALSE(failed.err()) << "the table stays usable";
  auto [again, renewed] = failed.Update(pause.RunNow());
  EXPECT_EQ(renewed.kind(), term::Cmd::Kind::kTask);
  // A service that keeps handing out a message shown already is asked less often.
  fake->wait = api::WaitResult{.Message = Mail(0)};
  fake->messages = Mails(1);
  MessageView w = again;
  term::Cmd cmd = renewed;
  // Each round is a poll that names m-00 and a table fetch that adds nothing. The table has one
  // row, so the first repeat (1, not past 1) is followed by another poll and the second (2, past
  // 1) by a pause.
  for (int i = 0; i < 2; ++i) {
    auto [seen, refetch] = w.Update(cmd.RunNow());
    // The view and command outlive the round, so they are assigned with tie; a structured binding
    // would declare new ones.
    std::tie(w, cmd) = seen.Update(refetch.RunNow());
  }
  EXPECT_EQ(cmd.kind(), term::Cmd::Kind::kTick) << "the second repeat of a one-row table";
  EXPECT_EQ(IDs(w), std::vector<std::string>{"m-00"});
}

TEST_F(MessageViewTest, VerifyShowsItsResultAboveTheTable) {
  MessageView v = Table(Mails(30));
  auto [running, task] = v.Update(term::KeyMsg{"v"});
  ASSERT_TRUE(task);
  std::string view = running.View();
  EXPECT_EQ(view.substr(0, view.find("FROM")),
            "  Messages for user00@example.com\n\n  Verifying...\n  ");
  EXPECT_EQ(LastLine(view), "  30 message(s)  [1-13 of 30]") << "the line takes a row";

  struct Case {
    Result<api::VerificationResult> result;
    std::string line;
    std::optional<std::string> code;
  };
  api::VerificationResult found;
  found.Found = true;
  found.Type = "code";
  found.Value = "482913";
  found.Confidence = 0.94;
  found.Source = api::VerifySource{"m-01", "noreply@shop.test", "Confirm your account"};
  api::VerificationResult link = found;
  link.Type = "link";
  link.Value = "https://shop.test/v?t=1";
  // Without a subject the "from" part of the line is left out altogether.
  link.Source->Subject.reset();
  // The confidence is drawn as a whole percentage, 0.94 as 94%. A result that found nothing and a
  // failed request each have their own line, and neither offers a code.
  const Case cases[] = {
      {found, "  Code 482913 (94%) from \"Confirm your account\"", "482913"},
      {link, "  Link https://shop.test/v?t=1 (94%)", "https://shop.test/v?t=1"},
      {api::VerificationResult{}, "  No verification found", std::nullopt},
      {std::unexpected(Error("HTTP 500")), "  Verify: HTTP 500", std::nullopt},
  };
  for (const Case& c : cases) {
    fake->ClearCalls();
    fake->verify = c.result;
    // Every case starts from the same running view and runs the same task again, so no result can
    // leak from one case into the next.
    MessageView shown = running.Update(task.RunNow()).first;
    EXPECT_EQ(fake->Calls(), std::vector<std::string>{"Verify id-00"});
    std::string text = shown.View();
    EXPECT_EQ(text.substr(0, text.find("\n  FROM")),
              "  Messages for user00@example.com\n\n" + c.line)
        << c.line;
    EXPECT_EQ(shown.ShownCode(), c.code) << c.line;
  }
  // Leaving the inbox takes the line away; "v" does nothing on the inbox list.
  MessageView left = Press(running.Update(task.RunNow()).first, "esc");
  // The code belongs to the inbox that was left, so it can't be offered on a screen that no longer
  // shows that inbox.
  EXPECT_EQ(left.ShownCode(), std::nullopt);
  auto [same, none] = left.Update(term::KeyMsg{"v"});
  EXPECT_FALSE(none);
  // A result for an inbox since left is not shown under another.
  MessageView other = Press(Press(left, "j"), "enter");
  // The task was made for id-00 and its result says so, while the inbox open now is id-01.
  EXPECT_EQ(other.Update(task.RunNow()).first.ShownCode(), std::nullopt);
}

TEST_F(MessageViewTest, PagingKeysInTheListsAndTheBody) {
  struct Case {
    std::string name;
    MessageView start;
    std::vector<std::string> keys;
    std::string last_line;
  };
  // A page moves the window along with the cursor: index 0 to 16 in the inbox list shows 17 to 32,
  // where following the cursor alone would show 2 to 17. In the table, "end" gives offset 30 - 14
  // = 16 and a page up gives 2, so rows 3 to 16. In the body "end" stops at a full screen, scroll
  // 35 - 10 = 25; a page up gives 15, with 10 lines left below.
  const Case cases[] = {
      {"inbox list page", Inboxes(Idents(40)), {"pgdown"}, "  [17-32 of 40]"},
      {"inbox list end", Inboxes(Idents(40)), {"G"}, "  [25-40 of 40]"},
      {"inbox list home", Inboxes(Idents(40)), {"end", "g"}, "  [1-16 of 40]"},
      {"table page", Table(Mails(30)), {"pgdown"}, "  30 message(s)  [15-28 of 30]"},
      {"table end", Table(Mails(30)), {"end"}, "  30 message(s)  [17-30 of 30]"},
      {"table back", Table(Mails(30)), {"end", "pgup"}, "  30 message(s)  [3-16 of 30]"},
      {"body page", Detail(NumberedLines(35)), {"pgdown"}, "  -- 15 more lines (j/k to scroll) --"},
      {"body end", Detail(NumberedLines(35)), {"G"}, "  line 35"},
      {"body home",
       Detail(NumberedLines(35)),
       {"end", "home"},
       "  -- 25 more lines (j/k to scroll) --"},
      {"body page up",
       Detail(NumberedLines(35)),
       {"end", "pgup"},
       "  -- 10 more lines (j/k to scroll) --"},
      {"body last page",
       Detail(NumberedLines(35)),
       {"pgdown", "pgdown", "pgdown", "pgdown"},
       "  line 35"},
  };
  for (const Case& c : cases) {
    MessageView v = c.start;
    for (const std::string& k : c.keys) {
      auto [next, cmd] = v.Update(term::KeyMsg{k});
      // Moving about never makes a request.
      EXPECT_FALSE(cmd) << c.name;
      v = next;
    }
    std::string view = v.View();
    // The inbox list and a body shown to its end finish with a newline, the table and the footer
    // don't, so one is removed where there is one.
    if (view.back() == '\n') {
      view.pop_back();
    }
    EXPECT_EQ(LastLine(view), c.last_line) << c.name;
  }
  MessageView bottom = Press(Detail(NumberedLines(35)), "pgdown", 4);
  EXPECT_EQ(bottom.scroll(), 34) << "page down stops on the last line";
  EXPECT_NE(Press(bottom, "k").View().find("  line 34\n"), std::string::npos)
      << "so one line up is one step back";
}

}  // namespace
}  // namespace keld::tui::views
