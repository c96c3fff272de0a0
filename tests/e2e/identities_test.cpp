// keld list, get, delete and extend: their requests, output forms, cut IDs, empty lists,
// present-but-empty labels, extension bodies and failures.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <mutex>

#include "api/records.h"
#include "e2e/harness.h"
#include "e2e/screen.h"
#include "json/reader.h"
#include "json/writer.h"
#include "text/strings.h"

namespace keld::e2e {
namespace {

// The key is set so that a run gets past the authentication check and fails on the connection
// instead. Each call takes a new closed port.
std::map<std::string, std::string> Unreachable() {
  return {{"KORVANE_API_URL", ClosedPortURL()}, {"KORVANE_API_KEY", "k"}};
}

// ---------------------------------------------------------------------------------------------
// list

// Five identities covering the cuts and placeholders: an ID of exactly 12 bytes, one of 13, one
// whose 12 bytes are six two-byte letters and one of 14 such bytes; labels absent, empty and
// set; personas absent, with an empty name and named; one e-mail of 55 bytes.
const std::string kLongEmail = text::Repeat("a", 45) + "@b.example";  // 55 bytes
// The last expiry, "t4", is no date at all: the tests expect it back unchanged, which holds keld
// to printing the service's text without parsing it.
const std::string kList = R"({"identities": [
  {"id": "abcdefghijkl", "email": "one@x.io", "inboxId": "i1", "expiresAt": "2030-01-01T00:00:00Z",
   "label": "signup", "persona": {"fullName": "Ada Lovelace"}},
  {"id": "abcdefghijklm", "email": "two@x.io", "inboxId": "i2", "expiresAt": "2030-01-02T00:00:00Z",
   "label": ""},
  {"id": "éééééé", "email": "three@x.io", "inboxId": "i3", "expiresAt": "2030-01-03T00:00:00Z",
   "label": null, "persona": {"fullName": ""}},
  {"id": "ééééééé", "email": ")" +
                          kLongEmail + R"(", "inboxId": "i4", "expiresAt": "t4"}
]})";

// Pins the unstyled table to the byte. Columns are as wide as their longest cell plus two spaces,
// so the 55-byte address sets the e-mail column: the header's 5 letters are followed by 55 - 5 + 2
// = 52 spaces. An absent, null or empty label shows "-", and so does an absent persona, but a
// persona whose name is empty leaves its cell blank.
TEST(ListCommand, PlainForm) {
  TempHome home;
  LoopbackServer api;
  api.Reply("GET", "/api/agent/identities", 200, kList);
  auto env = api.Env();
  // The ID limit counts bytes: six two-byte letters (12 bytes) stay whole, seven (14 bytes) keep
  // 9 bytes, moved back to 8 so no letter is split, and "...". The column writer counts
  // characters, so those rows still line up.
  const std::string want = "ID            EMAIL" + std::string(kLongEmail.size() - 5 + 2, ' ') +
                           "LABEL   PERSONA       EXPIRES\n"
                           "abcdefghijkl  one@x.io" +
                           std::string(kLongEmail.size() - 8 + 2, ' ') +
                           "signup  Ada Lovelace  2030-01-01T00:00:00Z\n"
                           "abcdefghi...  two@x.io" +
                           std::string(kLongEmail.size() - 8 + 2, ' ') +
                           "-       -             2030-01-02T00:00:00Z\n"
                           "éééééé        three@x.io" +
                           std::string(kLongEmail.size() - 10 + 2, ' ') +
                           "-                     2030-01-03T00:00:00Z\n"
                           "éééé...       " +
                           kLongEmail +
                           "  -       -             t4\n"
                           "\n"
                           "4 identities\n";
  // Both names run against the same server, so the two requests counted below are one for each
  // run.
  for (const char* name : {"list", "ls"}) {
    RunResult r = RunKeld({name}, home.path(), env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, want) << name;
    EXPECT_EQ(r.err, "");
  }
  auto seen = api.Requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].path, "/api/agent/identities");
  EXPECT_EQ(seen[0].body, "");
}

// Quiet output is meant for other programs, so the IDs must come out uncut, even those over 12
// bytes that the table shortens. With both -q and -i given, -q decides the form.
TEST(ListCommand, QuietGivesWholeIDsInOrder) {
  TempHome home;
  LoopbackServer api;
  api.Reply("GET", "/api/agent/identities", 200, kList);
  RunResult r = RunKeld({"list", "-q", "-i"}, home.path(), api.Env());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "abcdefghijkl\nabcdefghijklm\néééééé\nééééééé\n");
  EXPECT_EQ(r.err, "");
}

TEST(ListCommand, StyledTable) {
  TempHome home;
  LoopbackServer api;
  api.Reply("GET", "/api/agent/identities", 200, kList);
  auto env = api.Env();
  RunResult r = RunKeld({"list", "-i"}, home.path(), env);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The table counts bytes and caps columns at 50: the 55-byte address becomes 47 bytes and
  // "...". The count line follows an empty line, which the style pads to the count's width.
  const std::string cut_email = kLongEmail.substr(0, 47) + "...";
  // Builds one expected table row: a space, then each cell with a space before it, padding up to
  // its width and a space after it, except that the last cell has no space after it. Padding is
  // worked out from byte sizes, so "éééééé" fills its 12-byte column without any. A cell must not
  // be longer than its width, as the subtraction is unsigned and would wrap round.
  auto line = [](std::vector<std::string> cells, std::vector<std::size_t> widths) {
    std::string out = " ";
    for (std::size_t i = 0; i < cells.size(); ++i) {
      out += " " + cells[i] + std::string(widths[i] - cells[i].size(), ' ') +
             (i + 1 < cells.size() ? " " : "");
    }
    return out + "\n";
  };
  // Widths in bytes: the cut ID, the capped e-mail, "signup", "Ada Lovelace" and a full timestamp.
  const std::vector<std::size_t> w = {12, 50, 6, 12, 20};
  // The rule under the header spans the five widths, 100 in all, plus 8 for the two spaces in each
  // of the four gaps. The line before the count is 14 spaces because "  4 identities" is 14
  // characters long, indent included.
  const std::string want =
      line({"ID", "EMAIL", "LABEL", "PERSONA", "EXPIRES"}, w) + "  " +
      text::Repeat("─", 12 + 50 + 6 + 12 + 20 + 8) + "\n" +
      line({"abcdefghijkl", "one@x.io", "signup", "Ada Lovelace", "2030-01-01T00:00:00Z"}, w) +
      line({"abcdefghi...", "two@x.io", "-", "-", "2030-01-02T00:00:00Z"}, w) +
      line({"éééééé", "three@x.io", "-", "", "2030-01-03T00:00:00Z"}, w) +
      line({"éééé...", cut_email, "-", "-", "t4"}, w) + std::string(14, ' ') + "\n  4 identities\n";
  EXPECT_EQ(r.out, want);

  // KELD_TUI=1 chooses it as well.
  auto tui_env = env;
  tui_env["KELD_TUI"] = "1";
  EXPECT_EQ(RunKeld({"list"}, home.path(), tui_env).out, want);
}

// Fixes the wording "1 identities" in both forms, so a change that adds a singular has to be made
// on purpose. The short values also show that a column is never narrower than its heading.
TEST(ListCommand, OneIdentityHasNoSingular) {
  TempHome home;
  LoopbackServer api;
  api.Reply("GET", "/api/agent/identities", 200,
            R"({"identities": [{"id": "a", "email": "e", "inboxId": "i", "expiresAt": "t"}]})");
  auto env = api.Env();
  EXPECT_EQ(RunKeld({"list"}, home.path(), env).out,
            "ID  EMAIL  LABEL  PERSONA  EXPIRES\n"
            "a   e      -      -        t\n"
            "\n"
            "1 identities\n");
  // The last 16 characters are the newline before the count, two spaces of indent, the 12
  // characters of "1 identities" and the final newline.
  std::string styled = RunKeld({"list", "-i"}, home.path(), env).out;
  EXPECT_EQ(styled.substr(styled.size() - 16), "\n  1 identities\n") << styled;
}

// An empty array, a null and a missing member must all count as an empty list, whatever the form.
// The run succeeds, with the warning on standard error and the hint on standard output; the hint
// appears even with -q, so a program that reads the quiet form gets that line where it might
// expect no IDs.
TEST(ListCommand, EmptyList) {
  for (const char* reply : {R"({"identities": []})", R"({"identities": null})", "{}"}) {
    for (const char* form : {"--no-color", "-q", "-i"}) {
      TempHome home;
      LoopbackServer api;
      api.Reply("GET", "/api/agent/identities", 200, reply);
      RunResult r = RunKeld({"list", form}, home.path(), api.Env());
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out, "  Create one with: keld create\n") << reply << " " << form;
      EXPECT_EQ(r.err, "! No active identities\n");
    }
  }
}

// Unlike the text forms, JSON tells an empty array from a null or missing one: the first prints
// [], the other two print null. None of them brings the empty-list warning.
TEST(ListCommand, JSON) {
  struct Case {
    std::string reply, out;
  };
  const Case cases[] = {
      {R"({"identities": []})", "[]\n"},
      {R"({"identities": null})", "null\n"},
      {"{}", "null\n"},
      {R"({"identities": [{"id": "a<b", "email": "e", "inboxId": "i", "expiresAt": "t",
           "label": "", "expired": true, "persona": {"fullName": "F"}}]})",
       "[\n"
       "  {\n"
       "    \"id\": \"a\\u003cb\",\n"
       "    \"email\": \"e\",\n"
       "    \"password\": null,\n"
       "    \"inboxId\": \"i\",\n"
       "    \"expiresAt\": \"t\",\n"
       "    \"label\": \"\",\n"
       "    \"expired\": true,\n"
       "    \"persona\": {\n"
       "      \"firstName\": \"\",\n"
       "      \"lastName\": \"\",\n"
       "      \"fullName\": \"F\",\n"
       "      \"gender\": \"\",\n"
       "      \"country\": \"\",\n"
       "      \"username\": \"\",\n"
       "      \"dateOfBirth\": \"\",\n"
       "      \"address\": {\n"
       "        \"street\": \"\",\n"
       "        \"city\": \"\",\n"
       "        \"state\": \"\",\n"
       "        \"zip\": \"\",\n"
       "        \"formatted\": \"\"\n"
       "      },\n"
       "      \"phone\": \"\"\n"
       "    }\n"
       "  }\n"
       "]\n"},
  };
  for (const auto& c : cases) {
    TempHome home;
    LoopbackServer api;
    api.Reply("GET", "/api/agent/identities", 200, c.reply);
    // The options stand on both sides of the alias, which checks that --json is accepted before
    // the command name and that it wins over -q.
    RunResult r = RunKeld({"--json", "ls", "-q"}, home.path(), api.Env());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out) << c.reply;
    EXPECT_EQ(r.err, "");  // no empty-list warning with --json
  }
}

// A reply of `n` identities, in the order the service sends members, with labels set, null and
// absent, personas now and then, and strings the writer escapes or passes through. Identity
// `bad_at` carries `bad` in place of its label.
std::string ManyIdentities(std::size_t n, std::size_t bad_at = SIZE_MAX,
                           const std::string& bad = "") {
  // Raw string literals keep the backslash escapes as text, so it is keld's reader that has to
  // decode them.
  std::string out = R"({"identities": [)";
  for (std::size_t i = 0; i < n; ++i) {
    std::string k = std::to_string(i);
    out += i > 0 ? ",\n  " : "\n  ";
    out += R"({"id": "idn_)" + k + R"(", "email": "bot)" + k + R"(@mail.test", "inboxId": "inb_)" +
           k + R"(", "expiresAt": "2030-01-02T03:04:05Z")";
    // With the default SIZE_MAX no index matches and the reply is well formed. A bad item still
    // gets its other members: number 2500 is divisible by 5, so it carries a persona as well.
    if (i == bad_at) {
      out += ", " + bad;
    } else if (i % 4 == 0) {
      // The label cycle has four steps: set, null, empty and, for a remainder of 3, absent. The
      // set one mixes characters that need escaping on output with escapes such as \/ that stand
      // for a plain character.
      out += R"(, "label": "a<b & \"c\" \u00e9\u2028\/ )" + k + R"(")";
    } else if (i % 4 == 1) {
      out += R"(, "label": null)";
    } else if (i % 4 == 2) {
      out += R"(, "label": "")";
    }
    if (i % 6 == 0) {
      out += R"(, "expired": true, "ttlMinutes": )" + k;
    }
    if (i % 5 == 0) {
      // The brackets, braces and escaped newline inside the city are there for a reader that looks
      // for the end of an item: they belong to a string and must not be counted as structure.
      out += R"(, "persona": {"fullName": "Zoë )" + k + R"(", "address": {"city": "[{\n}]"}})";
    }
    out += "}";
  }
  // A member after the array makes sure the reader copes with more input once the list has ended.
  return out + "\n], \"count\": " + std::to_string(n) + "}";
}

// What keld's writer prints for a reply, made by reading the whole reply into the records.
std::string PrintedJSON(const std::string& reply) {
  // The expected text comes from the same records and writer keld uses, so comparing against it
  // checks how the output is put together piece by piece, not the format itself; the JSON test
  // above spells the format out. A reply that cannot be read records a test failure and gives an
  // empty string.
  auto whole = json::Read<api::IdentityList>(reply);
  EXPECT_TRUE(whole) << whole.error().text();
  return whole ? json::Write(whole->Identities, json::Layout::kIndented) + "\n" : "";
}

// Serves a long reply in a type the loopback server does not compress: compressing it at the
// server's settings would take longer than the run itself.
void ServeLong(LoopbackServer& api, const std::string& reply) {
  // The handler captures the reply by value, so it does not depend on the caller's string staying
  // alive.
  api.On("GET", "/api/agent/identities", [reply](const httplib::Request&, httplib::Response& res) {
    res.set_content(reply, "application/octet-stream");
  });
}

TEST(ListCommand, JSONOfALongList) {
  const std::string reply = ManyIdentities(3000);
  const std::string want = PrintedJSON(reply);
  // Guards the test's own premise: were the writer's piece size raised far enough, the list would
  // fit into a few pieces and the comparison below would no longer exercise the joins between
  // them.
  ASSERT_GT(want.size(), 8 * json::Writer::kPiece);  // many batches and many printed pieces
  TempHome home;
  LoopbackServer api;
  ServeLong(api, reply);
  RunResult r = RunKeld({"list", "--json"}, home.path(), api.Env());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Compared as a plain condition because EXPECT_EQ would print both long strings on a failure.
  // The message gives the two sizes and the first differing byte instead; the four-iterator form
  // of mismatch stops at the end of the shorter string, so a truncated output is handled too.
  EXPECT_TRUE(r.out == want)
      << "got " << r.out.size() << " bytes of " << want.size() << "; they differ from byte "
      << std::mismatch(r.out.begin(), r.out.end(), want.begin(), want.end()).first - r.out.begin();
}

// A late item of the wrong type: --json has printed the items before it and stops there, the
// other forms print nothing as they wait for the whole list.
TEST(ListCommand, LateWrongTypeAfterPrintedItems) {
  // The wrong item sits far enough into the list that items before it have been printed by the
  // time it is read, and 500 more follow it, so the run has to stop in the middle of the array.
  constexpr std::size_t kCount = 3000;
  constexpr std::size_t kBadAt = 2500;
  const std::string reply = ManyIdentities(kCount, kBadAt, R"("label": 7)");
  // The message names the member by its path, identities.label, without saying which item was
  // wrong.
  const std::string err =
      "✗ list identities: json: cannot unmarshal number into field identities.label of type "
      "string\n";
  // What --json would have printed had the item been right.
  const std::string whole = PrintedJSON(ManyIdentities(kCount, kBadAt, R"("label": "7")"));
  TempHome home;
  LoopbackServer api;
  ServeLong(api, reply);
  auto env = api.Env();

  // The failure must reach the exit status and standard error even though part of the list is
  // already on standard output. A caller therefore cannot take the presence of output as success.
  RunResult j = RunKeld({"list", "--json"}, home.path(), env);
  EXPECT_EQ(j.status, 1);
  EXPECT_EQ(j.err, err);
  EXPECT_TRUE(j.out.starts_with("[\n  {")) << j.out.substr(0, 40);
  // The closing bracket must be missing, so that the cut list is not valid JSON and cannot pass
  // for a complete one. The minimum in the message keeps the subtraction from wrapping when fewer
  // than 40 bytes were printed.
  EXPECT_FALSE(j.out.ends_with("]\n"))
      << j.out.substr(j.out.size() - std::min<std::size_t>(40, j.out.size()));
  // Only whole items of the list as written, and none from the bad one on.
  EXPECT_TRUE(j.out.ends_with("\n  }"))
      << j.out.substr(j.out.size() - std::min<std::size_t>(40, j.out.size()));
  // Being a prefix of the full output shows that the printed items are unaltered and in order. How
  // many there are is left open: the test does not require everything up to item 2499 to have been
  // printed before the stop.
  EXPECT_TRUE(whole.starts_with(j.out)) << "the printed part differs from the list as written";
  // The closing quote is part of the search text, so that only the exact ID matches.
  EXPECT_EQ(j.out.find("\"idn_" + std::to_string(kBadAt) + "\""), std::string::npos);

  for (const char* form : {"--no-color", "-q"}) {
    RunResult r = RunKeld({"list", form}, home.path(), env);
    EXPECT_EQ(r.status, 1) << form;
    EXPECT_EQ(r.out, "") << form;
    EXPECT_EQ(r.err, err) << form;
  }
}

TEST(ListCommand, StyledUnderATerminal) {
  TempHome home;
  LoopbackServer api;
  api.Reply("GET", "/api/agent/identities", 200, kList);
  // The layout is checked on the text that Visible returns, as colour codes would otherwise sit
  // between the cells. The raw output is then searched for an escape sequence to show that there
  // was styling at all.
  RunResult r = RunInTerminal({"list", "-i"}, home.path(), api.Env());
  EXPECT_EQ(r.status, 0);
  std::string shown = Visible(r.out);
  EXPECT_EQ(shown.rfind("  ID            EMAIL", 0), 0u) << shown;
  EXPECT_NE(shown.find("\n  abcdefghi...  two@x.io"), std::string::npos) << shown;
  EXPECT_NE(shown.find("\n  4 identities\n"), std::string::npos) << shown;
  EXPECT_NE(r.out.find("\x1b["), std::string::npos);  // coloured header and rows

  // The plain form on a terminal dims the header and the placeholders.
  RunResult plain = RunInTerminal({"list"}, home.path(), api.Env());
  // ESC[2m turns dim text on and ESC[22m turns it off. Position 0 is required for the header, so
  // nothing may be written to the terminal ahead of it.
  EXPECT_EQ(plain.out.rfind("\x1b[2mID", 0), 0u) << plain.out;
  EXPECT_NE(plain.out.find("\x1b[2m-\x1b[22m"), std::string::npos) << plain.out;
  EXPECT_NE(plain.out.find("\x1b[2m4 identities\x1b[22m"), std::string::npos) << plain.out;
}

// ---------------------------------------------------------------------------------------------
// get

const std::string kDetail = R"({"id": "idn_1", "email": "bot@mail.test", "inboxId": "inb_1",
  "expiresAt": "2030-01-02T03:04:05Z", "label": "", "expired": false, "messageCount": 3,
  "persona": {"fullName": "Ada Lovelace", "gender": "female", "country": "UK",
              "username": "ada_l", "dateOfBirth": "1815-12-10", "phone": "+44",
              "address": {"formatted": "London"}}})";

// Values start 16 columns in: two of indent and a name padded to 14. An empty label keeps its row
// here, with nothing after the padding, whereas the list would show "-". The address row takes the
// formatted text of the address.
TEST(GetCommand, PlainAndQuietForms) {
  TempHome home;
  LoopbackServer api;
  api.Reply("GET", "/api/agent/identities/idn_1", 200, kDetail);
  auto env = api.Env();
  const std::string want =
      "bot@mail.test\n"
      "\n"
      "  ID            idn_1\n"
      "  Email         bot@mail.test\n"
      "  Inbox         inb_1\n"
      "  Expires       2030-01-02T03:04:05Z\n"
      "  Messages      3\n"
      "  Label         \n"
      "  Status        active\n"
      "\n"
      "Persona\n"
      "\n"
      "  Name          Ada Lovelace\n"
      "  Username      ada_l\n"
      "  Gender        female\n"
      "  Country       UK\n"
      "  Born          1815-12-10\n"
      "  Phone         +44\n"
      "  Address       London\n";
  // get has no quiet form of its own: --quiet prints the plain form.
  for (auto args : std::vector<std::vector<std::string>>{
           {"get", "idn_1"}, {"get", "idn_1", "--quiet"}, {"-q", "-i", "get", "idn_1"}}) {
    RunResult r = RunKeld(args, home.path(), env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, want) << args.back();
    EXPECT_EQ(r.err, "");
  }
  auto seen = api.Requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].path, "/api/agent/identities/idn_1");
  EXPECT_EQ(seen[0].body, "");
}

// Covers the rows that depend on the reply. An absent label has no row, a missing message count
// reads as 0, the status follows the expired member, and without a persona there is neither a
// second heading nor a second card.
TEST(GetCommand, StatusLabelAndPersonaRows) {
  struct Case {
    std::string reply, plain;
    std::vector<std::string> card;
  };
  const Case cases[] = {
      {R"({"id": "x", "email": "e", "inboxId": "i", "expiresAt": "t", "expired": true})",
       "e\n\n  ID            x\n  Email         e\n  Inbox         i\n  Expires       t\n"
       "  Messages      0\n  Status        expired\n",
       {"e", "", Row("ID", "x"), Row("Email", "e"), Row("Inbox", "i"), Row("Expires", "t"),
        Row("Messages", "0"), Row("Status", "expired")}},
      {R"({"id": "x", "email": "e", "inboxId": "i", "expiresAt": "t", "label": "l",
           "messageCount": 12})",
       "e\n\n  ID            x\n  Email         e\n  Inbox         i\n  Expires       t\n"
       "  Messages      12\n  Label         l\n  Status        active\n",
       {"e", "", Row("ID", "x"), Row("Email", "e"), Row("Inbox", "i"), Row("Expires", "t"),
        Row("Messages", "12"), Row("Label", "l"), Row("Status", "active")}},
  };
  for (const auto& c : cases) {
    TempHome home;
    LoopbackServer api;
    api.Reply("GET", "/api/agent/identities/x", 200, c.reply);
    auto env = api.Env();
    EXPECT_EQ(RunKeld({"get", "x"}, home.path(), env).out, c.plain);
    // The card must carry the same rows as the plain form, so a new row has to be added to both
    // expectations.
    EXPECT_EQ(RunKeld({"get", "x", "-i"}, home.path(), env).out, Card(c.card));
  }
}

TEST(GetCommand, StyledCardsAndJSON) {
  TempHome home;
  LoopbackServer api;
  api.Reply("GET", "/api/agent/identities/idn_1", 200, kDetail);
  auto env = api.Env();
  // The persona gets a card of its own, set off from the first by an empty line. The empty label
  // keeps its row in the card as well.
  RunResult r = RunKeld({"get", "idn_1", "-i"}, home.path(), env);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            Card({"bot@mail.test", "", Row("ID", "idn_1"), Row("Email", "bot@mail.test"),
                  Row("Inbox", "inb_1"), Row("Expires", "2030-01-02T03:04:05Z"),
                  Row("Messages", "3"), Row("Label", ""), Row("Status", "active")}) +
                "\n" +
                Card({"Persona", "", Row("Name", "Ada Lovelace"), Row("Username", "ada_l"),
                      Row("Gender", "female"), Row("Country", "UK"), Row("Born", "1815-12-10"),
                      Row("Phone", "+44"), Row("Address", "London")}));

  RunResult j = RunKeld({"get", "idn_1", "--json", "-i"}, home.path(), env);
  EXPECT_EQ(j.status, 0);
  // The reply's "expired": false does not appear in the output, while the list's JSON test expects
  // the member when it is true. messageCount comes after the persona, since members follow the
  // order of keld's records and not that of the reply.
  EXPECT_EQ(j.out,
            "{\n"
            "  \"id\": \"idn_1\",\n"
            "  \"email\": \"bot@mail.test\",\n"
            "  \"password\": null,\n"
            "  \"inboxId\": \"inb_1\",\n"
            "  \"expiresAt\": \"2030-01-02T03:04:05Z\",\n"
            "  \"label\": \"\",\n"
            "  \"persona\": {\n"
            "    \"firstName\": \"\",\n"
            "    \"lastName\": \"\",\n"
            "    \"fullName\": \"Ada Lovelace\",\n"
            "    \"gender\": \"female\",\n"
            "    \"country\": \"UK\",\n"
            "    \"username\": \"ada_l\",\n"
            "    \"dateOfBirth\": \"1815-12-10\",\n"
            "    \"address\": {\n"
            "      \"street\": \"\",\n"
            "      \"city\": \"\",\n"
            "      \"state\": \"\",\n"
            "      \"zip\": \"\",\n"
            "      \"formatted\": \"London\"\n"
            "    },\n"
            "    \"phone\": \"+44\"\n"
            "  },\n"
            "  \"messageCount\": 3\n"
            "}\n");

  RunResult tty = RunInTerminal({"get", "idn_1", "-i"}, home.path(), env);
  EXPECT_EQ(tty.status, 0);
  std::string shown = Visible(tty.out);
  EXPECT_NE(shown.find("│  bot@mail.test"), std::string::npos) << shown;
  EXPECT_NE(shown.find("│    Status        active"), std::string::npos) << shown;
  EXPECT_NE(shown.find("│  Persona"), std::string::npos) << shown;
  // On a terminal escape codes come between the name and its value, so the bare text must not be
  // found in the raw output, although it was found in the visible text above.
  EXPECT_EQ(tty.out.find("Status        active"), std::string::npos);  // styled, not bare
}

// A label holding a terminal command, here ESC ] 0 ; which sets the window title up to the BEL,
// must be shown and not carried out. Control characters become a caret and the character 64 places
// higher: ESC, 27, turns into "^[" and BEL, 7, into "^G". The rest of the label stays readable.
TEST(GetCommand, ServiceDataIsNeutralisedOnATerminal) {
  TempHome home;
  LoopbackServer api;
  api.Reply("GET", "/api/agent/identities/x", 200,
            R"({"id": "x", "email": "e", "inboxId": "i", "expiresAt": "t",
                "label": "evil\u001b]0;pwned\u0007"})");
  auto env = api.Env();
  RunResult tty = RunInTerminal({"get", "x"}, home.path(), env);
  EXPECT_EQ(tty.out.find("\x1b]0;"), std::string::npos) << tty.out;
  EXPECT_NE(tty.out.find("evil^[]0;pwned^G"), std::string::npos) << tty.out;
  // On a pipe the bytes stay as they are.
  EXPECT_NE(RunKeld({"get", "x"}, home.path(), env).out.find("evil\x1b]0;pwned\a"),
            std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// delete

TEST(DeleteCommand, Forms) {
  // The spinner flag says whether the progress text should occur in the raw output. Only -i
  // without -q shows it: quiet removes both the spinner and the confirmation, and --json changes
  // nothing.
  struct Case {
    std::vector<std::string> args;
    std::string out;
    bool spinner;
  };
  const Case cases[] = {
      {{"delete", "idn_1"}, "✓ Identity idn_1 deleted\n", false},
      {{"rm", "idn_1"}, "✓ Identity idn_1 deleted\n", false},
      {{"delete", "idn_1", "--json"}, "✓ Identity idn_1 deleted\n", false},  // no JSON form
      {{"delete", "idn_1", "--quiet"}, "", false},
      {{"delete", "idn_1", "-q", "-i"}, "", false},
      {{"rm", "idn_1", "-i"}, "✓ Identity idn_1 deleted\n", true},
  };
  for (const auto& c : cases) {
    TempHome home;
    LoopbackServer api;
    api.Reply("DELETE", "/api/agent/identities/idn_1", 200, R"({"deleted": true})");
    RunResult r = RunKeld(c.args, home.path(), api.Env());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The helper is applied to every form, so for output without a spinner it has to return the
    // text as it is.
    EXPECT_EQ(AfterSpinner(r.out), c.out) << c.args.back();
    // Searched in the raw output, since AfterSpinner has the progress text taken off.
    EXPECT_EQ(r.out.find("Deleting identity...") != std::string::npos, c.spinner) << r.out;
    auto seen = api.Requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "DELETE");
    EXPECT_EQ(seen[0].path, "/api/agent/identities/idn_1");
    EXPECT_EQ(seen[0].body, "");
  }

  // A reply without a body is success too.
  TempHome home;
  // A separate server and home for the last check, so the requests counted in the loop are not
  // disturbed.
  LoopbackServer api;
  api.Reply("DELETE", "/api/agent/identities/x", 204, "");
  EXPECT_EQ(RunKeld({"rm", "x"}, home.path(), api.Env()).out, "✓ Identity x deleted\n");
}

TEST(DeleteCommand, SpinnerGoneUnderATerminal) {
  TempHome home;
  LoopbackServer api;
  api.Reply("DELETE", "/api/agent/identities/idn_1", 200, "{}");
  RunResult r = RunInTerminal({"delete", "idn_1", "-i"}, home.path(), api.Env());
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Deleting identity..."), std::string::npos) << r.out;
  // What remains after the spinner must be the confirmation alone; leftovers of the animation
  // would make the comparison fail.
  EXPECT_EQ(Visible(AfterSpinner(r.out)), "✓ Identity idn_1 deleted\n");
}

// ---------------------------------------------------------------------------------------------
// extend

TEST(ExtendCommand, RequestBodies) {
  // Checks what is sent, not what is printed. Each body is compared as exact text, so the order of
  // its members counts: label comes before ttlMinutes, although --ttl stands first on the command
  // line.
  struct Case {
    std::vector<std::string> options;
    std::string body;
  };
  const Case cases[] = {
      {{}, "{}"},  // nothing to change: still sent, the service decides
      {{"--ttl", "60"}, R"({"ttlMinutes":60})"},
      {{"--ttl", "0"}, "{}"},
      {{"--ttl", "-5"}, "{}"},
      {{"--label", ""}, "{}"},  // a label cannot be cleared this way
      {{"--label", "x y"}, R"({"label":"x y"})"},
      {{"--ttl", "120", "--label", "new-label"}, R"({"label":"new-label","ttlMinutes":120})"},
      {{"--label=<&>"}, R"({"label":"\u003c\u0026\u003e"})"},
      // The spinner's task gets the same values.
      {{"-i", "--ttl", "120", "--label", "new-label"}, R"({"label":"new-label","ttlMinutes":120})"},
  };
  for (const auto& c : cases) {
    TempHome home;
    LoopbackServer api;
    // The reply is the same for all the cases and does not reflect what was asked for; only the
    // recorded request matters here.
    api.Reply("PATCH", "/api/agent/identities/idn_1", 200,
              R"({"id": "idn_1", "expiresAt": "2030-01-01T01:00:00Z", "ttlMinutes": 60})");
    std::vector<std::string> args = {"extend", "idn_1"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    RunResult r = RunKeld(args, home.path(), api.Env());
    EXPECT_EQ(r.status, 0) << r.err;
    auto seen = api.Requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "PATCH");
    EXPECT_EQ(seen[0].path, "/api/agent/identities/idn_1");
    EXPECT_EQ(seen[0].body, c.body) << ::testing::PrintToString(c.options);
  }
}

// Checks what is printed for a given reply, with no options that change the request. Quiet prints
// the new expiry alone, --json wins over both -q and -i, and -i adds a spinner and a card below
// the confirmation.
TEST(ExtendCommand, Forms) {
  struct Case {
    std::string reply;
    std::vector<std::string> args;
    std::string out;
  };
  const std::string full = R"({"id": "idn_1", "expiresAt": "2030-01-01T01:00:00Z",
                               "ttlMinutes": 60, "label": "new"})";
  // Leaves out both the TTL and the label. The TTL then reads as 0 in the text and in JSON, while
  // the absent label becomes null in JSON and has no row in the other forms.
  const std::string bare = R"({"id": "idn_1", "expiresAt": "t"})";
  const Case cases[] = {
      {full,
       {},
       "✓ Identity extended\n"
       "  ID            idn_1\n"
       "  Expires       2030-01-01T01:00:00Z\n"
       "  TTL           60 min\n"
       "  Label         new\n"},
      // A TTL of 0 is shown; no label, no row; an empty one, an empty row.
      {bare,
       {},
       "✓ Identity extended\n  ID            idn_1\n  Expires       t\n  TTL           0 min\n"},
      {R"({"id": "idn_1", "expiresAt": "t", "label": ""})",
       {},
       "✓ Identity extended\n  ID            idn_1\n  Expires       t\n  TTL           0 min\n"
       "  Label         \n"},
      {full, {"--quiet"}, "2030-01-01T01:00:00Z\n"},
      {full,
       {"-q", "--json"},
       "{\n  \"id\": \"idn_1\",\n  \"expiresAt\": \"2030-01-01T01:00:00Z\",\n"
       "  \"ttlMinutes\": 60,\n  \"label\": \"new\"\n}\n"},
      {bare,
       {"--json", "-i"},
       "{\n  \"id\": \"idn_1\",\n  \"expiresAt\": \"t\",\n  \"ttlMinutes\": 0,\n"
       "  \"label\": null\n}\n"},
      {full,
       {"-i"},
       "✓ Identity extended\n\n" + Card({"Extended Identity", "", Row("ID", "idn_1"),
                                         Row("Expires", "2030-01-01T01:00:00Z"),
                                         Row("TTL", "60 min"), Row("Label", "new")})},
      {bare,
       {"-i"},
       "✓ Identity extended\n\n" + Card({"Extended Identity", "", Row("ID", "idn_1"),
                                         Row("Expires", "t"), Row("TTL", "0 min")})},
  };
  for (const auto& c : cases) {
    TempHome home;
    LoopbackServer api;
    api.Reply("PATCH", "/api/agent/identities/idn_1", 200, c.reply);
    std::vector<std::string> args = {"extend", "idn_1"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = RunKeld(args, home.path(), api.Env());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(AfterSpinner(r.out), c.out) << ::testing::PrintToString(c.args);
    // The spinner is expected only when the options are exactly -i; {"--json", "-i"} must not show
    // it, or the progress text would end up in front of the JSON. A new styled case with further
    // options needs this condition changed as well.
    bool styled = c.args == std::vector<std::string>{"-i"};
    EXPECT_EQ(r.out.find("Extending identity...") != std::string::npos, styled);
  }
}

TEST(ExtendCommand, StyledUnderATerminal) {
  TempHome home;
  LoopbackServer api;
  api.Reply("PATCH", "/api/agent/identities/idn_1", 200,
            R"({"id": "idn_1", "expiresAt": "2030", "ttlMinutes": 5})");
  RunResult r = RunInTerminal({"extend", "idn_1", "-i", "--ttl", "5"}, home.path(), api.Env());
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Extending identity..."), std::string::npos) << r.out;
  std::string shown = Visible(AfterSpinner(r.out));
  // The confirmation must be the first thing left after the spinner, followed by one empty line
  // and then the top corner of the card.
  EXPECT_EQ(shown.rfind("✓ Identity extended\n\n╭", 0), 0u) << shown;
  EXPECT_NE(shown.find("│  Extended Identity"), std::string::npos) << shown;
  EXPECT_NE(shown.find("│    TTL           5 min"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("Extending"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// failures shared by the four commands

TEST(IdentityCommands, Failures) {
  // Each command is paired with the method and path it should use and the words its errors start
  // with. A request to another path would not get the prepared reply, so these cases check the
  // address as well as the message.
  struct Command {
    std::vector<std::string> args;
    std::string method, path, prefix;
  };
  const Command commands[] = {
      {{"list"}, "GET", "/api/agent/identities", "list identities"},
      {{"get", "nope"}, "GET", "/api/agent/identities/nope", "get identity"},
      {{"delete", "nope"}, "DELETE", "/api/agent/identities/nope", "delete identity"},
      {{"extend", "nope", "--ttl", "5"}, "PATCH", "/api/agent/identities/nope", "extend identity"},
  };
  struct Reply {
    int status;
    std::string body, text;
  };
  // When the error body is JSON with a message, that message is shown with the status in brackets.
  // A body that is not JSON is not quoted: the page sent with the 502 leaves just "HTTP 502".
  const Reply replies[] = {
      {401, R"({"error": "unauthorized", "message": "Invalid API key"})",
       "Invalid API key (HTTP 401)"},
      {404, R"({"error": "not_found", "message": "Identity not found"})",
       "Identity not found (HTTP 404)"},
      {502, "<html>bad gateway</html>", "HTTP 502"},
  };
  for (const auto& c : commands) {
    for (const auto& reply : replies) {
      // Errors keep the same plain sentence on standard error with --json too, so a caller has to
      // look at the exit status rather than for a JSON error. With -i nothing may be left on
      // standard output once the spinner is taken off.
      for (const char* form : {"--json", "-i"}) {
        TempHome home;
        LoopbackServer api;
        api.Reply(c.method, c.path, reply.status, reply.body);
        std::vector<std::string> args = c.args;
        args.push_back(form);
        RunResult r = RunKeld(args, home.path(), api.Env());
        EXPECT_EQ(r.status, 1) << c.prefix << " " << form;
        EXPECT_EQ(AfterSpinner(r.out), "") << c.prefix << " " << form;
        EXPECT_EQ(r.err, "✗ " + c.prefix + ": " + reply.text + "\n") << form;
        // Exactly one request: a failed call, even a 502, is not tried again.
        EXPECT_EQ(api.Requests().size(), 1u);
      }
    }
    TempHome home;
    for (const char* form : {"-q", "-i"}) {
      std::vector<std::string> args = c.args;
      args.push_back(form);
      RunResult down = RunKeld(args, home.path(), Unreachable());
      EXPECT_EQ(down.status, 1);
      EXPECT_EQ(AfterSpinner(down.out), "");
      // Only the start of the message is fixed, as the reason after it comes from the failed
      // connection and may differ between systems.
      EXPECT_EQ(down.err.rfind("✗ " + c.prefix + ": request failed: ", 0), 0u) << down.err;
    }
    // Without a key nothing is asked of the service.
    LoopbackServer api;
    // The server would answer with success, so a request sent without a key would show up both in
    // the status and in the recorded requests. The home is new and no configuration has been
    // written to it, so no key can come from there.
    api.Reply(c.method, c.path, 200, "{}");
    auto env = api.Env();
    env.erase("KORVANE_API_KEY");
    RunResult r = RunKeld(c.args, home.path(), env);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "✗ Not authenticated. Run: keld auth login\n");
    EXPECT_TRUE(api.Requests().empty());
  }
}

TEST(IdentityCommands, ArgumentCountsAndHelp) {
  TempHome home;
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // Counts cover positional arguments only: in "extend --ttl 5" the 5 belongs to the option, so 0
  // are received. The alias rm reports the same as its full name would.
  const Case cases[] = {
      {{"get"}, "✗ accepts 1 arg(s), received 0\n"},
      {{"delete", "a", "b"}, "✗ accepts 1 arg(s), received 2\n"},
      {{"rm"}, "✗ accepts 1 arg(s), received 0\n"},
      {{"extend", "--ttl", "5"}, "✗ accepts 1 arg(s), received 0\n"},
  };
  for (const auto& c : cases) {
    // A key is given but no service address, so these runs depend on the count being checked
    // before any request is made.
    RunResult r = RunKeld(c.args, home.path(), {{"KORVANE_API_KEY", "k"}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }

  struct Help {
    std::string command, head;
  };
  // Just the opening of each help text is listed, up to the usage or alias lines, so the flags
  // that follow can change without touching this table.
  const Help helps[] = {
      {"list",
       "List all active agent identities.\n\nExamples:\n  keld list\n  keld ls\n"
       "  keld list --json\n\nUsage:\n  keld list [flags]\n\nAliases:\n  list, ls\n"},
      {"get",
       "Show details for a specific agent identity.\n\nExamples:\n  keld get abc123\n"
       "  keld get abc123 --json\n\nUsage:\n  keld get <identity-id> [flags]\n"},
      {"delete",
       "Delete an agent identity and its inbox.\n\n"
       "This permanently removes the identity, inbox, and all messages.\n\nExamples:\n"
       "  keld delete abc123\n  keld rm abc123\n\nUsage:\n  keld delete <identity-id> [flags]\n\n"
       "Aliases:\n  delete, rm\n"},
      {"extend",
       "Extend the expiration time of an identity.\n\nExamples:\n  keld extend abc123 --ttl 60\n"
       "  keld extend abc123 --label \"updated-label\"\n"
       "  keld extend abc123 --ttl 120 --label \"new-label\"\n\nUsage:\n"
       "  keld extend <identity-id> [flags]\n"},
      {"account",
       "Display your plan, API key usage, rate limits, and agent identity counts.\n\nUsage:\n"
       "  keld account [flags]\n"},
  };
  for (const auto& h : helps) {
    // Run without a key or a service address: help has to work before the user has logged in.
    RunResult r = RunKeld({h.command, "--help"}, home.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind(h.head, 0), 0u) << r.out;
  }
  RunResult extend = RunKeld({"extend", "-h"}, home.path());
  // The newline is part of the expected text, so anything added after a description, such as a
  // default value, would fail the check. Both lines also show that -h gives the help as --help
  // does.
  EXPECT_NE(extend.out.find("New TTL in minutes from now\n"), std::string::npos);
  EXPECT_NE(extend.out.find("Update the label\n"), std::string::npos);
}

}  // namespace
}  // namespace keld::e2e
