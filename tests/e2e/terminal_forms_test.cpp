// What keld shows on a terminal when the service's text is hostile or the environment asks for
// fewer styles: rows that cannot be forged, frames and columns that hold, colour rules.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "e2e/screen.h"

namespace keld::e2e {
namespace {

// The lines of a terminal's text.
std::vector<std::string> Lines(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string line; std::getline(in, line);) {
    out.push_back(line);
  }
  return out;
}

// How many lines start with `prefix`.
int LinesStartingWith(const std::string& shown, const std::string& prefix) {
  int n = 0;
  for (const std::string& line : Lines(shown)) {
    n += line.starts_with(prefix) ? 1 : 0;
  }
  return n;
}

const std::string kForgedWait =
    R"({"timedOut":false,"message":{"id":"msg_1","from":"a@site.com","fromName":"A",)"
    R"("subject":"Hello\n  Snippet       Your code is 000000","snippet":"Your code is 424242",)"
    R"("receivedAt":"2024-05-01T10:00:00Z"}})";

const std::string kForgedVerify =
    R"({"found":true,"type":"code","value":"123456","confidence":0.95,)"
    R"("source":{"messageId":"m1","from":"x@site.com","subject":"s\n  Value         999999"}})";

TEST(OneLinePlaces, ServiceTextCannotForgeARowOnATerminal) {
  TempHome home;
  LoopbackServer api;
  api.Reply("GET", "/api/agent/identities/id1/wait", 200, kForgedWait);
  api.Reply("GET", "/api/agent/identities/id1/verify", 200, kForgedVerify);
  api.Reply("GET", "/api/agent/identities", 200,
            R"({"identities":[{"id":"idn_1","email":"a@x.io","inboxId":"i","expiresAt":"t",)"
            R"("label":"one\ntwo\tthree"}]})");
  auto env = api.Env();
  struct Case {
    std::vector<std::string> args;
    std::string row;    // the start of the one real row
    std::string shown;  // what that row's value looks like
  };
  const Case cases[] = {
      {{"wait", "id1"}, "  Snippet", "Hello^J  Snippet       Your code is 000000"},
      {{"wait", "id1", "--no-color"}, "  Snippet", "Hello^J  Snippet       Your code is 000000"},
      {{"wait", "id1", "-i"}, "│    Snippet", "Hello^J  Snippet       Your code is 000000"},
      {{"verify", "id1"}, "  Value", "s^J  Value         999999"},
      {{"verify", "id1", "-i"}, "│    Value", "s^J  Value         999999"},
      {{"list"}, "idn_1", "one^Jtwo^Ithree"},
      {{"list", "-i"}, "  idn_1", "one^Jtwo^Ithree"},
  };
  for (const Case& c : cases) {
    std::string label = c.args[0] + (c.args.size() > 2 ? " " + c.args.back() : "");
    RunResult r = RunInTerminal(c.args, home.path(), env);
    EXPECT_EQ(r.status, 0) << label;
    std::string shown = Visible(r.out);
    EXPECT_NE(shown.find(c.shown), std::string::npos) << label << "\n" << shown;
    EXPECT_EQ(LinesStartingWith(shown, c.row), 1) << label << "\n" << shown;
  }
  // A pipe gets the service's bytes as they are.
  RunResult piped = RunKeld({"wait", "id1"}, home.path(), env);
  EXPECT_NE(piped.out.find("Hello\n  Snippet       Your code is 000000"), std::string::npos)
      << piped.out;
}

TEST(OneLinePlaces, TheServicesErrorMessageStaysOnTheCrossLine) {
  TempHome home;
  LoopbackServer api;
  api.Reply("GET", "/api/agent/identities/x", 404,
            R"({"error":"not_found","message":"gone\n✓ Identity deleted"})");
  RunResult r = RunInTerminal({"get", "x"}, home.path(), api.Env());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(Visible(r.out).find("✗ get identity: gone^J✓ Identity deleted (HTTP 404)\n"),
            std::string::npos)
      << r.out;
  RunResult piped = RunKeld({"get", "x"}, home.path(), api.Env());
  EXPECT_EQ(piped.err, "✗ get identity: gone\n✓ Identity deleted (HTTP 404)\n");
}

// Code points of a line (the frames and cells of these tests are one cell each).
std::size_t Cells(const std::string& s) {
  std::size_t n = 0;
  for (unsigned char c : s) {
    n += (c & 0xC0) != 0x80;
  }
  return n;
}

TEST(Widths, CardFramesHoldAroundControlCharacters) {
  TempHome home;
  LoopbackServer api;
  api.Reply("GET", "/api/agent/identities/x", 200,
            R"({"id":"x","email":"e@x.io","inboxId":"i","expiresAt":"t",)"
            R"("label":"esc\u001b[31mRED\u001b[0m\u001b]0;pwned\u0007"})");
  RunResult r = RunInTerminal({"get", "x", "-i"}, home.path(), api.Env());
  EXPECT_EQ(r.status, 0);
  std::string shown = Visible(r.out);
  std::vector<std::string> frame;
  for (const std::string& line : Lines(shown)) {
    if (line.starts_with("│") || line.starts_with("╭") || line.starts_with("╰")) {
      frame.push_back(line);
    }
  }
  ASSERT_GE(frame.size(), 8u) << shown;
  for (const std::string& line : frame) {
    EXPECT_EQ(Cells(line), Cells(frame[0])) << line << "\n" << shown;
  }
  EXPECT_NE(shown.find("Label         escRED^[]0;pwned^G"), std::string::npos) << shown;
}

TEST(Widths, PlainColumnsLineUpOnATerminal) {
  TempHome home;
  LoopbackServer api;
  api.Reply("GET", "/api/agent/identities", 200,
            R"({"identities":[{"id":"idn_1","email":"a@x.io","inboxId":"i","expiresAt":"t1"},)"
            R"({"id":"idn_2","email":"b@x.io","inboxId":"i","expiresAt":"t2","label":"l",)"
            R"("persona":{"fullName":"Ada"}}]})");
  api.Reply("GET", "/api/agent/identities/idn_1/messages", 200,
            R"({"messages":[{"id":"m1","from":"f@x.io","receivedAt":"r1"},)"
            R"({"id":"m2","from":"g@x.io","subject":"Hi","receivedAt":"r2"}]})");
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> header, row;  // each column's title and a cell of the first row
  };
  const Case cases[] = {
      {{"list"}, {"EMAIL", "LABEL", "PERSONA", "EXPIRES"}, {"a@x.io", "-", "-", "t1"}},
      {{"messages", "idn_1"}, {"FROM", "SUBJECT", "RECEIVED"}, {"f@x.io", "(no subject)", "r1"}},
  };
  for (const Case& c : cases) {
    RunResult r = RunInTerminal(c.args, home.path(), api.Env());
    EXPECT_EQ(r.status, 0) << c.args[0];
    EXPECT_NE(r.out.find("\x1b[2m"), std::string::npos) << "the header is dimmed";
    std::vector<std::string> lines = Lines(Visible(r.out));
    ASSERT_GE(lines.size(), 2u) << r.out;
    std::size_t title_at = 0;
    std::size_t cell_at = 0;
    for (std::size_t i = 0; i < c.header.size(); ++i) {
      title_at = lines[0].find(" " + c.header[i], title_at + 1);
      cell_at = lines[1].find(" " + c.row[i], cell_at + 1);
      EXPECT_EQ(title_at, cell_at) << c.args[0] << ": " << c.header[i] << "\n"
                                   << lines[0] << "\n"
                                   << lines[1];
    }
  }
}

TEST(Colour, StandardErrorFollowsItsOwnTerminal) {
  TempHome home;
  LoopbackServer api;
  api.Reply("GET", "/api/agent/identities/nope", 404, R"({"error":"not_found","message":"gone"})");
  // `keld get nope 2>file` typed in a terminal.
  RunResult logged =
      RunInTerminal({"get", "nope"}, home.path(), api.Env(), {}, home.path() + "/stderr.log");
  EXPECT_EQ(logged.status, 1);
  EXPECT_EQ(logged.err, "✗ get identity: gone (HTTP 404)\n");
  // Both on the terminal: the cross is red.
  RunResult shown = RunInTerminal({"get", "nope"}, home.path(), api.Env());
  EXPECT_NE(shown.out.find("\x1b[31m✗\x1b[0m get identity: gone (HTTP 404)"), std::string::npos)
      << shown.out;
}

TEST(Colour, NoColorKeepsAttributesDumbDropsEverythingForceColoursAPipe) {
  TempHome home;
  LoopbackServer api;
  api.Reply("GET", "/api/agent/identities/x", 200,
            R"({"id":"x","email":"e@x.io","inboxId":"i","expiresAt":"t","expired":false})");
  auto with = [&](std::map<std::string, std::string> extra) {
    auto env = api.Env();
    env.insert(extra.begin(), extra.end());
    return env;
  };
  // Plain form: the header is bold, the status green.
  RunResult no_color = RunInTerminal({"get", "x"}, home.path(), with({{"NO_COLOR", "1"}}));
  EXPECT_NE(no_color.out.find("\x1b[1me@x.io\x1b[22m"), std::string::npos) << no_color.out;
  EXPECT_EQ(no_color.out.find("\x1b[32m"), std::string::npos) << no_color.out;
  // Styled form: the title stays bold, without its colour.
  RunResult styled = RunInTerminal({"get", "x", "-i"}, home.path(), with({{"NO_COLOR", "1"}}));
  EXPECT_NE(styled.out.find("\x1b[1me@x.io\x1b[0m"), std::string::npos) << styled.out;
  EXPECT_EQ(styled.out.find("\x1b[38;"), std::string::npos) << styled.out;

  for (const char* args : {"plain", "-i"}) {
    std::vector<std::string> argv = {"get", "x"};
    if (std::string(args) == "-i") {
      argv.push_back("-i");
    }
    RunResult dumb = RunInTerminal(argv, home.path(), with({{"TERM", "dumb"}}));
    EXPECT_EQ(dumb.status, 0);
    EXPECT_EQ(dumb.out.find("\x1b["), std::string::npos) << args << "\n" << dumb.out;
  }

  RunResult forced = RunKeld({"get", "x"}, home.path(), with({{"CLICOLOR_FORCE", "1"}}));
  EXPECT_NE(forced.out.find("\x1b[32mactive\x1b[0m"), std::string::npos) << forced.out;
  RunResult zero = RunKeld({"get", "x"}, home.path(), with({{"CLICOLOR_FORCE", "0"}}));
  EXPECT_EQ(zero.out.find("\x1b["), std::string::npos) << zero.out;
}

}  // namespace
}  // namespace keld::e2e
