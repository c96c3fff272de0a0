// keld messages and keld message: every output form against a loopback service.
#include <gtest/gtest.h>

#include "e2e/harness.h"

namespace keld::e2e {
namespace {

// Runs the keld program against a loopback service and compares its exit status, standard output
// and standard error with expected text. A canned reply has to be registered on svc_ before the
// command that fetches it runs; Run then points keld at that service with a test key and a
// temporary home. The expected tables and headers are built by Col, Line and KV, which pad but do
// not shorten, so shortened text is spelled out in the tests. The same messages are printed in
// plain, quiet, JSON and styled form, since the forms differ in placeholders, fallbacks and
// escaping.
const std::string kSubject40(40, 'S');
// The two subjects sit on either side of the 40-byte limit of the SUBJECT column. The 40-byte one
// is printed whole; this one has 41 bytes and keeps its first 37 plus "...", 40 again, so "BCDE"
// disappears entirely.
const std::string kSubject41 = std::string(37, 'A') + "BCDE";

// Five messages: a long ID, a 31-byte sender, an empty, a 40-byte, a 41-byte and no subject.
const std::string kInbox = R"({"messages":[
  {"id":"msg_0123456789abc","from":"alice@example.com","fromName":"Alice","subject":"Hello there","snippet":"Hi","receivedAt":"2024-05-01T10:00:00Z"},
  {"id":"m2","from":"sender-address-31@example.co.uk","subject":"","receivedAt":"2024-05-01T10:01:00Z"},
  {"id":"m3","from":"b@x.io","subject":")" +
                           kSubject40 + R"(","receivedAt":"2024-05-01T10:02:00Z"},
  {"id":"m4","from":"c@x.io","subject":")" +
                           kSubject41 + R"(","receivedAt":"2024-05-01T10:03:00Z"},
  {"id":"m5","from":"d@x.io","subject":null,"receivedAt":"2024-05-01T10:04:00Z"}
]})";

// A cell padded to a column of `width`.
std::string Col(const std::string& s, std::size_t width) {
  // Text at or over the width comes back unchanged. The test before the subtraction matters
  // because both sizes are unsigned: 12 - 17 would wrap to a huge count instead of going negative.
  return s + std::string(width > s.size() ? width - s.size() : 0, ' ');
}

// A row of the plain table. Each width is the column limit plus a two-space gap: 12 + 2, 30 + 2
// and 40 + 2. Callers must pass cells already shortened, such as "msg_01234..." (9 + 3 = 12 bytes)
// for the 17-byte ID. The last column gets no padding, so rows have no trailing spaces.
std::string Line(const std::string& id, const std::string& from, const std::string& subject,
                 const std::string& received) {
  return Col(id, 14) + Col(from, 32) + Col(subject, 42) + received + "\n";
}

// A label/value line of the plain form.
std::string KV(const std::string& label, const std::string& value) {
  // Labels start two spaces in and values at byte 16 (2 + 12 + 2), so "Name" is followed by ten
  // spaces.
  return "  " + Col(label, 12) + "  " + value + "\n";
}

// GoogleTest builds a new fixture object for each test, so replies and recorded requests do not
// carry over from one test to the next.
class MessagesFixture : public ::testing::Test {
 protected:
  // Supplies both the service address and a key on each call. A test that needs the key absent, or
  // a terminal for output, has to call the harness directly.
  RunResult Run(std::vector<std::string> args) {
    return RunKeld(args, home_.path(),
                   {{"KORVANE_API_URL", svc_.APIURL()}, {"KORVANE_API_KEY", "kv_test"}});
  }
  LoopbackServer svc_;
  TempHome home_;
};

TEST_F(MessagesFixture, PlainTable) {
  svc_.Reply("GET", "/api/agent/identities/id1/messages", 200, kInbox);
  RunResult r = Run({"messages", "id1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(
      r.out,
      Line("ID", "FROM", "SUBJECT", "RECEIVED") +
          Line("msg_01234...", "alice@example.com", "Hello there", "2024-05-01T10:00:00Z") +
          Line("m2", "sender-address-31@example.c...", "(no subject)", "2024-05-01T10:01:00Z") +
          Line("m3", "b@x.io", kSubject40, "2024-05-01T10:02:00Z") +
          Line("m4", "c@x.io", std::string(37, 'A') + "...", "2024-05-01T10:03:00Z") +
          Line("m5", "d@x.io", "(no subject)", "2024-05-01T10:04:00Z") + "\n5 messages\n");
  auto seen = svc_.Requests();
  // Fatal on purpose: seen[0] below would read past the end of an empty vector if no request had
  // arrived.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].path, "/api/agent/identities/id1/messages");
  EXPECT_EQ(seen[0].Header("Authorization"), "Bearer kv_test");
}

TEST_F(MessagesFixture, OneMessageHasNoSingular) {
  svc_.Reply("GET", "/api/agent/identities/id1/messages", 200,
             R"({"messages":[{"id":"m1","from":"a@x.io","subject":"Hi","receivedAt":"t"}]})");
  RunResult r = Run({"messages", "id1"});
  EXPECT_TRUE(r.out.ends_with("\n1 messages\n")) << r.out;
}

// Quiet output keeps all 17 bytes of the first ID, which the table cuts to 12; a shortened ID
// could not be passed on to keld message.
TEST_F(MessagesFixture, QuietPrintsWholeIDs) {
  svc_.Reply("GET", "/api/agent/identities/id1/messages", 200, kInbox);
  RunResult r = Run({"messages", "id1", "-q"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "msg_0123456789abc\nm2\nm3\nm4\nm5\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(MessagesFixture, JsonIsTheListAsSent) {
  svc_.Reply(
      "GET", "/api/agent/identities/id1/messages", 200,
      R"({"messages":[{"id":"msg_0123456789abc","from":"a@x.io","subject":"<b>Hi</b>","receivedAt":"t","extra":1}]})");
  svc_.Reply("GET", "/api/agent/identities/none/messages", 200, R"({"messages":null})");
  svc_.Reply("GET", "/api/agent/identities/empty/messages", 200, R"({"messages":[]})");
  RunResult r = Run({"messages", "id1", "--json"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "[\n  {\n    \"id\": \"msg_0123456789abc\",\n    \"from\": \"a@x.io\",\n"
            "    \"fromName\": null,\n    \"subject\": \"\\u003cb\\u003eHi\\u003c/b\\u003e\",\n"
            "    \"snippet\": null,\n    \"receivedAt\": \"t\"\n  }\n]\n");
  // A null list and an empty list stay distinct in JSON, while the table form treats a missing
  // list and an empty one alike.
  EXPECT_EQ(Run({"messages", "none", "--json"}).out, "null\n");
  EXPECT_EQ(Run({"messages", "empty", "--json"}).out, "[]\n");
}

// A subject and snippet cut inside an emoji (a lone surrogate escape), a byte of another encoding
// and numbers no 64-bit integer or double holds: the inbox is still listed, as a standard decoder
// reads it.
TEST_F(MessagesFixture, ListsWhatAStandardDecoderReads) {
  svc_.Reply("GET", "/api/agent/identities/id1/messages", 200,
             "{\"total\":99999999999999999999,\"messages\":[{\"id\":\"m1\",\"from\":\"a@x.io\","
             "\"fromName\":\"Jos\xE9\",\"subject\":\"Welcome \\ud83d\",\"snippet\":\"Code 1234 "
             "\\ud83d\",\"receivedAt\":\"2024-05-01T10:00:00Z\",\"score\":1e400}]}");
  RunResult r = Run({"messages", "id1", "--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "[\n  {\n    \"id\": \"m1\",\n    \"from\": \"a@x.io\",\n"
            "    \"fromName\": \"Jos\xEF\xBF\xBD\",\n    \"subject\": \"Welcome \xEF\xBF\xBD\",\n"
            "    \"snippet\": \"Code 1234 \xEF\xBF\xBD\",\n"
            "    \"receivedAt\": \"2024-05-01T10:00:00Z\"\n  }\n]\n");
  r = Run({"messages", "id1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("m1"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Welcome \xEF\xBF\xBD"), std::string::npos) << r.out;
  EXPECT_TRUE(r.out.ends_with("\n1 messages\n")) << r.out;
}

TEST_F(MessagesFixture, EmptyInboxWarnsInEveryForm) {
  svc_.Reply("GET", "/api/agent/identities/empty/messages", 200, R"({"messages":[]})");
  svc_.Reply("GET", "/api/agent/identities/none/messages", 200, R"({})");
  // The warning goes to standard error and the status stays 0, so a script reading standard output
  // sees nothing. The --json form is not in this list: it prints the list itself, even when empty.
  for (auto args : std::vector<std::vector<std::string>>{{"messages", "empty"},
                                                         {"messages", "none"},
                                                         {"messages", "empty", "-q"},
                                                         {"messages", "empty", "-i"}}) {
    RunResult r = Run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "") << args.back();
    EXPECT_EQ(r.err, "! No messages\n");
  }
}

TEST_F(MessagesFixture, StyledTable) {
  svc_.Reply("GET", "/api/agent/identities/id1/messages", 200, kInbox);
  RunResult r = Run({"messages", "id1", "-i"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Widths count bytes: 12, 30, 40 and 20.
  EXPECT_NE(r.out.find("  " + Col("ID", 12) + "  " + Col("FROM", 30) + "  " + Col("SUBJECT", 40) +
                       "  " + Col("RECEIVED", 20) + "\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("  " + Col("m2", 12) + "  sender-address-31@example.c...  " +
                       Col("(no subject)", 40) + "  2024-05-01T10:01:00Z\n"),
            std::string::npos);
  // The 41-byte subject again fills its 40-byte column exactly, so only the two-space gap follows
  // the dots.
  EXPECT_NE(r.out.find("  " + std::string(37, 'A') + "...  "), std::string::npos);
  EXPECT_TRUE(r.out.ends_with("  5 messages\n")) << r.out;
  // The styled footer is indented by two spaces; finding the count at the start of a line would
  // mean the plain footer had been printed.
  EXPECT_EQ(r.out.find("\n5 messages"), std::string::npos);
}

TEST_F(MessagesFixture, ServiceErrorsAreWrapped) {
  svc_.Reply("GET", "/api/agent/identities/gone/messages", 404,
             R"({"error":"not_found","message":"Identity not found"})");
  svc_.Reply("GET", "/api/agent/identities/gone/messages/m1", 404,
             R"({"error":"not_found","message":"Message not found"})");
  RunResult r = Run({"messages", "gone"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // The line is made of the action, the "message" text of the reply and the HTTP status; the
  // "not_found" code is not shown.
  EXPECT_EQ(r.err, "✗ list messages: Identity not found (HTTP 404)\n");
  // Asking for --json does not change how a failure is reported: still a text line on standard
  // error, with nothing on standard output.
  r = Run({"message", "gone", "m1", "--json"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "✗ get message: Message not found (HTTP 404)\n");
}

TEST_F(MessagesFixture, ArgumentCounts) {
  RunResult r = Run({"message", "id1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "✗ accepts 2 arg(s), received 1\n");
  r = Run({"messages"});
  EXPECT_EQ(r.err, "✗ accepts 1 arg(s), received 0\n");
  // Run supplied a working address and key, so an empty request list shows that the argument count
  // is checked before anything is sent.
  EXPECT_TRUE(svc_.Requests().empty());
}

TEST_F(MessagesFixture, NeedsAKey) {
  TempHome empty;
  // Bypasses Run, which would add a key. The service address is still given so that a request sent
  // without a key would be recorded and fail the last check.
  RunResult r = RunKeld({"message", "a", "b"}, empty.path(), {{"KORVANE_API_URL", svc_.APIURL()}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "✗ Not authenticated. Run: keld auth login\n");
  EXPECT_TRUE(svc_.Requests().empty());
}

// The two bodies differ in markup, ** against <b>, so the output reveals which one was printed.
// The \n pairs are JSON escapes, left intact by the raw literal and turned into line breaks by the
// decoder.
const std::string kFull =
    R"({"id":"m1","from":"alice@example.com","fromName":"Alice","subject":"Hello there",)"
    R"("snippet":"Hi","receivedAt":"2024-05-01T10:00:00Z",)"
    R"("bodyText":"# Title\n\nSome **bold** text.","bodyHtml":"<p>Some <b>bold</b> text.</p>"})";
const std::string kTextOnly =
    R"({"id":"m2","from":"b@x.io","subject":"","receivedAt":"t2","bodyText":"plain body"})";
const std::string kNoBodies = R"({"id":"m3","from":"c@x.io","receivedAt":"t3"})";

// Appends in a loop because the line character takes three bytes in UTF-8, so the string
// constructor that repeats one char cannot build it; the result is 120 bytes long.
std::string Rule40() {
  std::string s;
  for (int i = 0; i < 40; ++i) {
    s += "─";
  }
  return s;
}

TEST_F(MessagesFixture, MessagePlain) {
  svc_.Reply("GET", "/api/agent/identities/id1/messages/m1", 200, kFull);
  svc_.Reply("GET", "/api/agent/identities/id1/messages/m2", 200, kTextOnly);
  svc_.Reply("GET", "/api/agent/identities/id1/messages/m3", 200, kNoBodies);
  // The exact layout before a body: subject, blank line, fields, blank line, rule, blank line. The
  // Name row exists only when the sender has a name, so the m2 and m3 cases leave it out.
  const std::string head1 = "Hello there\n\n" + KV("ID", "m1") + KV("From", "alice@example.com") +
                            KV("Name", "Alice") + KV("Received", "2024-05-01T10:00:00Z") + "\n" +
                            Rule40() + "\n\n";
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  // With --html, m2 gets a placeholder although it has a text body: the plain form does not
  // substitute one body for the other. Bodies carry no final line break of their own, so one is
  // added.
  const Case cases[] = {
      {{"message", "id1", "m1"}, head1 + "# Title\n\nSome **bold** text.\n"},
      {{"message", "id1", "m1", "--html"}, head1 + "<p>Some <b>bold</b> text.</p>\n"},
      // An empty subject is an empty header line here, no placeholder.
      {{"message", "id1", "m2", "--html"},
       "\n\n" + KV("ID", "m2") + KV("From", "b@x.io") + KV("Received", "t2") + "\n" + Rule40() +
           "\n\n(no HTML body)\n"},
      {{"message", "id1", "m3"},
       "\n\n" + KV("ID", "m3") + KV("From", "c@x.io") + KV("Received", "t3") + "\n" + Rule40() +
           "\n\n(no text body)\n"},
  };
  for (const auto& c : cases) {
    RunResult r = Run(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out) << c.args[2];
    EXPECT_EQ(r.err, "");
  }
  EXPECT_EQ(svc_.Requests()[0].path, "/api/agent/identities/id1/messages/m1");
}

TEST_F(MessagesFixture, MessageQuietAndJson) {
  svc_.Reply("GET", "/api/agent/identities/id1/messages/m1", 200, kFull);
  svc_.Reply("GET", "/api/agent/identities/id1/messages/m2", 200, kTextOnly);
  svc_.Reply("GET", "/api/agent/identities/id1/messages/m3", 200, kNoBodies);
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  // Quiet mode prints the body alone, and nothing at all when there is none, still with status 0.
  // JSON ignores --html and carries both bodies, keeping an empty subject as "" and absent fields
  // as null.
  const Case cases[] = {
      {{"message", "id1", "m1", "-q"}, "# Title\n\nSome **bold** text.\n"},
      {{"message", "id1", "m1", "-q", "--html"}, "<p>Some <b>bold</b> text.</p>\n"},
      {{"message", "id1", "m2", "-q", "--html"}, "plain body\n"},  // falls back to the text
      {{"message", "id1", "m3", "-q", "--html"}, ""},
      {{"message", "id1", "m3", "-q"}, ""},
      {{"message", "id1", "m2", "--json", "--html"},
       "{\n  \"id\": \"m2\",\n  \"from\": \"b@x.io\",\n  \"fromName\": null,\n  \"subject\": "
       "\"\",\n"
       "  \"snippet\": null,\n  \"receivedAt\": \"t2\",\n  \"bodyText\": \"plain body\",\n"
       "  \"bodyHtml\": null\n}\n"},
  };
  for (const auto& c : cases) {
    RunResult r = Run(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out) << c.args[2] << " " << c.args.back();
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(MessagesFixture, MessageStyled) {
  svc_.Reply("GET", "/api/agent/identities/id1/messages/m1", 200, kFull);
  svc_.Reply("GET", "/api/agent/identities/id1/messages/m2", 200, kTextOnly);
  svc_.Reply("GET", "/api/agent/identities/id1/messages/m3", 200, kNoBodies);
  // The styled rule is 50 characters after a two-space indent, unlike the 40 unindented ones of
  // the plain form.
  std::string rule50 = "  ";
  for (int i = 0; i < 50; ++i) {
    rule50 += "─";
  }

  RunResult r = Run({"message", "id1", "m1", "-i"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("\n")) << r.out;
  EXPECT_NE(r.out.find("Hello there"), std::string::npos);
  EXPECT_NE(r.out.find("  Name          Alice"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(rule50), std::string::npos);
  // The text body goes through the Markdown renderer (emphasis markers gone, lines indented);
  // the plain form above keeps it raw.
  std::string body = r.out.substr(r.out.find(rule50) + rule50.size());
  EXPECT_NE(body.find("Title"), std::string::npos) << body;
  EXPECT_NE(body.find("  Some bold text."), std::string::npos) << body;
  EXPECT_EQ(body.find("**"), std::string::npos) << body;
  EXPECT_EQ(body.back(), '\n');

  // HTML skips the Markdown renderer: the tags survive and the line is not indented.
  r = Run({"message", "id1", "m1", "-i", "--html"});
  EXPECT_TRUE(r.out.ends_with("\n\n<p>Some <b>bold</b> text.</p>\n")) << r.out;

  // The styled form replaces an empty subject with a placeholder, where the plain form leaves an
  // empty line.
  r = Run({"message", "id1", "m2", "-i", "--html"});
  EXPECT_NE(r.out.find("(no subject)"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("  Name "), std::string::npos);
  EXPECT_TRUE(r.out.ends_with("(no HTML body)\n")) << r.out;

  r = Run({"message", "id1", "m3", "-i"});
  EXPECT_TRUE(r.out.ends_with("(no text body)\n")) << r.out;
}

// A subject that would set the window title reaches a terminal defanged, and JSON keeps it.
TEST_F(MessagesFixture, EscapeSequencesAreDefangedOnATerminal) {
  const std::string hostile =
      R"({"id":"m1","from":"evil@x.io\u001b[2J","subject":"\u001b]0;pwned\u0007Hi","receivedAt":"t",)"
      R"("bodyText":"body\u001b]0;again\u0007"})";
  svc_.Reply("GET", "/api/agent/identities/id1/messages/m1", 200, hostile);
  svc_.Reply("GET", "/api/agent/identities/id1/messages", 200, "{\"messages\":[" + hostile + "]}");
  std::map<std::string, std::string> env = {{"KORVANE_API_URL", svc_.APIURL()},
                                            {"KORVANE_API_KEY", "kv_test"}};
  struct Case {
    std::vector<std::string> args;
    std::string shown;  // the hostile text as it must appear
  };
  // Control bytes are shown in caret notation, the byte with 0x40 flipped: ESC 0x1b becomes 0x5b,
  // "^[", and BEL 0x07 becomes 0x47, "^G". The --html case looks at the sender instead, so a
  // header field other than the subject is covered too.
  const Case cases[] = {
      {{"message", "id1", "m1"}, "^[]0;pwned^GHi"},
      {{"message", "id1", "m1", "-i"}, "^[]0;pwned^GHi"},
      {{"message", "id1", "m1", "-q"}, "body^[]0;again^G"},
      {{"message", "id1", "m1", "--html"}, "evil@x.io^[[2J"},
      {{"messages", "id1"}, "^[]0;pwned^GHi"},
      {{"messages", "id1", "-i"}, "^[]0;pwned^GHi"},
  };
  for (const auto& c : cases) {
    RunResult r = RunInTerminal(c.args, home_.path(), env);
    const std::string& last = c.args.back();
    EXPECT_EQ(r.status, 0) << last;
    // Looks for the sequences the message carries, not for any ESC byte, because keld may write
    // colour codes of its own on a terminal.
    EXPECT_EQ(r.out.find("\x1b]"), std::string::npos) << last << ": " << r.out;
    EXPECT_EQ(r.out.find('\x07'), std::string::npos) << last;
    EXPECT_EQ(r.out.find("\x1b[2J"), std::string::npos) << last;
    EXPECT_NE(r.out.find(c.shown), std::string::npos) << last << ": " << r.out;
  }
  RunResult j = Run({"message", "id1", "m1", "--json"});
  EXPECT_NE(j.out.find(R"("subject": "\u001b]0;pwned\u0007Hi")"), std::string::npos) << j.out;
  EXPECT_NE(j.out.find(R"("from": "evil@x.io\u001b[2J")"), std::string::npos) << j.out;
}

}  // namespace
}  // namespace keld::e2e
