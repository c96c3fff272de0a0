// keld account: the plan and usage in JSON, plain, quiet and card form, and its failures.
#include <gtest/gtest.h>

#include <mutex>

#include "e2e/harness.h"

namespace keld::e2e {
namespace {

// No two numbers are equal, so a value printed in another field's place changes the text.
constexpr const char* kAccount = R"({
  "user": {"email": "ada@example.com", "tier": "pro", "status": "active"},
  "apiKeys": {"count": 2, "max": 5, "remaining": 3},
  "rateLimit": {"requestsPerMinute": 120},
  "agents": {"active": 7, "max": 50, "remaining": 43},
  "plan": {"maxInboxes": 100, "inboxDurationMinutes": 1440, "webhooks": true,
           "agentIdentities": true, "agentWaitTimeoutSeconds": 300}
})";

TEST(AccountCommand, PlainQuietAndJSON) {
  TempHome home;
  LoopbackServer api;
  api.Reply("GET", "/api/cli/account", 200, kAccount);
  auto env = api.Env();

  const std::string plain =
      "\n"
      "✓ ada@example.com (Pro)\n"
      "\n"
      "  API Keys      2 / 5\n"
      "  Rate Limit    120 req/min\n"
      "  Identities    7 / 50 active\n"
      "  Inboxes       100 max, 1440 min each\n"
      "  Webhooks      ✓\n"
      "\n";
  // The three command lines must print the same bytes: --quiet removes nothing from this command's
  // output, -q may stand before the command, and surplus words are ignored.
  for (auto args : std::vector<std::vector<std::string>>{
           {"account"}, {"account", "--quiet"}, {"-q", "account", "surplus", "words"}}) {
    RunResult r = RunKeld(args, home.path(), env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, plain) << args.back();
    EXPECT_EQ(r.err, "");
  }

  // JSON shows the whole record, including what the other forms leave out.
  RunResult j = RunKeld({"account", "--json"}, home.path(), env);
  EXPECT_EQ(j.status, 0);
  // The comparison is exact, so it also fixes the order of the members, the indent of two spaces
  // and the line end after the last brace.
  EXPECT_EQ(j.out,
            "{\n"
            "  \"user\": {\n"
            "    \"email\": \"ada@example.com\",\n"
            "    \"tier\": \"pro\",\n"
            "    \"status\": \"active\"\n"
            "  },\n"
            "  \"apiKeys\": {\n"
            "    \"count\": 2,\n"
            "    \"max\": 5,\n"
            "    \"remaining\": 3\n"
            "  },\n"
            "  \"rateLimit\": {\n"
            "    \"requestsPerMinute\": 120\n"
            "  },\n"
            "  \"agents\": {\n"
            "    \"active\": 7,\n"
            "    \"max\": 50,\n"
            "    \"remaining\": 43\n"
            "  },\n"
            "  \"plan\": {\n"
            "    \"maxInboxes\": 100,\n"
            "    \"inboxDurationMinutes\": 1440,\n"
            "    \"webhooks\": true,\n"
            "    \"agentIdentities\": true,\n"
            "    \"agentWaitTimeoutSeconds\": 300\n"
            "  }\n"
            "}\n");

  // One GET per run, with the key as a bearer token and no body.
  auto seen = api.Requests();
  // Three runs from the loop and one with --json. The count is asserted first, since a missing
  // request would otherwise just shorten the loop below.
  ASSERT_EQ(seen.size(), 4u);
  for (const auto& s : seen) {
    EXPECT_EQ(s.method, "GET");
    EXPECT_EQ(s.path, "/api/cli/account");
    EXPECT_EQ(s.body, "");
    // No run passes a key option and no configuration was written, so this key can only have come
    // from the environment.
    EXPECT_EQ(s.Header("Authorization"), "Bearer kv_test");
  }
  // Nothing is written to the home directory.
  EXPECT_EQ(home.ReadConfig(), "");
}

TEST(AccountCommand, TierLabelsAndWebhookMark) {
  struct Case {
    std::string tier;
    bool webhooks;
    std::string heading, mark;
  };
  // Three lower-case tiers get a capitalised label. Anything else passes through unchanged, so
  // "Pro" looks like a known tier but is only echoed, and an empty tier leaves empty brackets.
  const Case cases[] = {
      {"free", false, "✓ a@b.c (Free)", "✗"},
      {"pro", true, "✓ a@b.c (Pro)", "✓"},
      {"business", true, "✓ a@b.c (Business)", "✓"},
      {"enterprise", false, "✓ a@b.c (enterprise)", "✗"},  // unknown: shown as sent
      {"Pro", false, "✓ a@b.c (Pro)", "✗"},                // no case folding
      {"", false, "✓ a@b.c ()", "✗"},
  };
  for (const auto& c : cases) {
    TempHome home;
    LoopbackServer api;
    // The tier and the flag are spliced between raw strings, and the last piece closes both
    // objects. The reply has no apiKeys, rateLimit or agents, and its plan holds nothing but
    // webhooks.
    api.Reply("GET", "/api/cli/account", 200,
              R"({"user": {"email": "a@b.c", "tier": ")" + c.tier + R"("}, "plan": {"webhooks": )" +
                  (c.webhooks ? "true" : "false") + "}}");
    RunResult r = RunKeld({"account"}, home.path(), api.Env());
    EXPECT_EQ(r.status, 0);
    // Absent members show as zeros.
    EXPECT_EQ(r.out, "\n" + c.heading +
                         "\n\n"
                         "  API Keys      0 / 0\n"
                         "  Rate Limit    0 req/min\n"
                         "  Identities    0 / 0 active\n"
                         "  Inboxes       0 max, 0 min each\n"
                         "  Webhooks      " +
                         c.mark + "\n\n")
        << c.tier;
  }
}

// The Inboxes line is the longest and fills the card: 2 columns of padding, 2 of indent, 14 for
// the label, 18 for "5 max, 60 min each" and 2 of padding make 38 between the borders.
TEST(AccountCommand, StyledCard) {
  TempHome home;
  LoopbackServer api;
  api.Reply("GET", "/api/cli/account", 200,
            R"({"user": {"email": "a@b.c", "tier": "free"}, "apiKeys": {"count": 1, "max": 2},
                "rateLimit": {"requestsPerMinute": 30}, "agents": {"active": 3, "max": 4},
                "plan": {"maxInboxes": 5, "inboxDurationMinutes": 60, "webhooks": false}})");
  auto env = api.Env();
  // On a pipe the styles carry no colour, so the card's text can be compared exactly.
  RunResult r = RunKeld({"account", "-i"}, home.path(), env);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "╭──────────────────────────────────────╮\n"
            "│                                      │\n"
            "│  a@b.c (Free)                        │\n"
            "│                                      │\n"
            "│    API Keys      1 / 2               │\n"
            "│    Rate Limit    30 req/min          │\n"
            "│    Identities    3 / 4 active        │\n"
            "│    Inboxes       5 max, 60 min each  │\n"
            "│    Webhooks      ✗                   │\n"
            "│                                      │\n"
            "╰──────────────────────────────────────╯\n");
  // KELD_TUI=1 asks for the card too; --json and --quiet rule it out.
  EXPECT_EQ(RunKeld({"account"}, home.path(),
                    [&] {
                      // Works on a copy, so the runs below still have an environment without
                      // KELD_TUI and test -i alone.
                      auto e = env;
                      e["KELD_TUI"] = "1";
                      return e;
                    }())
                .out,
            r.out);
  // Four bytes: the line feed takes one and the check mark three in UTF-8. They are the start of
  // the plain form, where the card would begin with its border.
  EXPECT_EQ(RunKeld({"account", "-i", "-q"}, home.path(), env).out.substr(0, 4), "\n✓");
  EXPECT_EQ(RunKeld({"account", "-i", "--json"}, home.path(), env).out.substr(0, 2), "{\n");
}

// The same account is drawn three ways on a terminal: as a card, in the plain form with colour,
// and in the plain form with colour switched off.
TEST(AccountCommand, StyledAndPlainUnderATerminal) {
  TempHome home;
  LoopbackServer api;
  api.Reply("GET", "/api/cli/account", 200, kAccount);
  auto env = api.Env();

  RunResult styled = RunInTerminal({"account", "-i"}, home.path(), env);
  EXPECT_EQ(styled.status, 0);
  EXPECT_NE(styled.out.find("╭"), std::string::npos) << styled.out;
  EXPECT_NE(styled.out.find("ada@example.com (Pro)"), std::string::npos);
  EXPECT_NE(styled.out.find("1440 min each"), std::string::npos);
  EXPECT_NE(styled.out.find("\x1b["), std::string::npos);  // styles are coloured on a terminal

  RunResult plain = RunInTerminal({"account"}, home.path(), env);
  EXPECT_EQ(plain.status, 0);
  EXPECT_NE(plain.out.find("\x1b[32m✓\x1b[0m ada@example.com (Pro)"), std::string::npos)
      << plain.out;
  // Code 2 dims the label, which is padded to 12 columns, and 22 ends the dimming. Two plain
  // spaces follow, so the value starts in the same column as on a pipe.
  EXPECT_NE(plain.out.find("\x1b[2mWebhooks    \x1b[22m  \x1b[32m✓\x1b[0m"), std::string::npos)
      << plain.out;
  // The option must win over the terminal: not one escape sequence may remain.
  RunResult no_color = RunInTerminal({"account", "--no-color"}, home.path(), env);
  EXPECT_EQ(no_color.out.find("\x1b["), std::string::npos) << no_color.out;
}

TEST(AccountCommand, Failures) {
  struct Case {
    int status;
    std::string body, err;
  };
  // A JSON body with a message is reported as that message with the status after it. "oops" is not
  // JSON, so only the status is left to show.
  const Case cases[] = {
      {401, R"({"error": "unauthorized", "message": "Invalid API key"})",
       "✗ fetch account: Invalid API key (HTTP 401)\n"},
      {404, R"({"error": "not_found", "message": "No such account"})",
       "✗ fetch account: No such account (HTTP 404)\n"},
      {500, "oops", "✗ fetch account: HTTP 500\n"},
  };
  for (const auto& c : cases) {
    // The form asked for makes no difference to a failure: the text goes to standard error and
    // standard output stays empty, so even --json prints no object.
    for (const char* form : {"--json", "-i", "-q"}) {
      TempHome home;
      LoopbackServer api;
      api.Reply("GET", "/api/cli/account", c.status, c.body);
      RunResult r = RunKeld({"account", form}, home.path(), api.Env());
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, c.err) << form;
    }
  }

  TempHome home;
  // Nothing listens on port 1: the transport fails.
  RunResult down = RunKeld({"account"}, home.path(),
                           {{"KORVANE_API_URL", ClosedPortURL()}, {"KORVANE_API_KEY", "k"}});
  EXPECT_EQ(down.status, 1);
  EXPECT_EQ(down.out, "");
  // rfind from position 0 can match only at the start. What follows the prefix is the transport's
  // own wording, so it is not compared.
  EXPECT_EQ(down.err.rfind("✗ fetch account: request failed: ", 0), 0u) << down.err;

  // No key anywhere: refused before any request.
  LoopbackServer api;
  // The service would answer this request with success, so only the missing key can make the run
  // fail.
  api.Reply("GET", "/api/cli/account", 200, kAccount);
  auto env = api.Env();
  // The new home directory holds no configuration either, so this removes the last source of a
  // key.
  env.erase("KORVANE_API_KEY");
  RunResult r = RunKeld({"account"}, home.path(), env);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "✗ Not authenticated. Run: keld auth login\n");
  EXPECT_TRUE(api.Requests().empty());
}

}  // namespace
}  // namespace keld::e2e
