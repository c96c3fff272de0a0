// keld create: the request each option combination makes, the four output forms, the persona
// decision, failures, and an interrupted spinner.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "e2e/harness.h"
#include "e2e/screen.h"

namespace keld::e2e {
namespace {

// The whole identity as the service answers a create with a persona.
constexpr const char* kFull = R"({
  "id": "idn_1", "email": "bot@mail.test", "password": "s3<cr>&t", "inboxId": "inb_1",
  "expiresAt": "2030-01-02T03:04:05Z", "ttlMinutes": 60, "label": "signup", "expired": false,
  "createdAt": "2030-01-02T02:04:05Z",
  "persona": {"firstName": "Ada", "lastName": "Lovelace", "fullName": "Ada Lovelace",
              "gender": "female", "country": "UK", "username": "ada_l",
              "dateOfBirth": "1815-12-10",
              "address": {"street": "12 St James's Square", "city": "London", "state": "",
                          "zip": "SW1Y 4JH", "formatted": "12 St James's Square, London"},
              "phone": "+44 20 7946 0000"}})";

// No password, no label, no persona.
constexpr const char* kBare =
    R"({"id": "idn_2", "email": "x@y.z", "inboxId": "inb_2", "expiresAt": "2030-05-06"})";

// The plain form prints this reminder on standard error and the styled form prints it between its
// two cards, so both tests share the text.
const char* const kSave = "Save the password now — it won't be shown again";

// Adds the entries of more to a copy of env, which is taken by value, so the caller's map stays as
// it was. Where both have a key, the value in more wins.
std::map<std::string, std::string> With(std::map<std::string, std::string> env,
                                        const std::map<std::string, std::string>& more) {
  for (const auto& [k, v] : more) {
    env[k] = v;
  }
  return env;
}

TEST(CreateCommand, PlainForm) {
  TempHome home;
  LoopbackServer api;
  api.Reply("POST", "/api/agent/identities", 201, kFull);
  RunResult r = RunKeld({"create"}, home.path(), api.Env());
  EXPECT_EQ(r.status, 0);
  // Labels are padded to 14 columns after a two-space indent, so "ID" is followed by 12 spaces and
  // "Password" by 6. The password appears with its raw < > & characters here, unlike in the JSON
  // form.
  EXPECT_EQ(r.out,
            "✓ Identity created\n"
            "\n"
            "  ID            idn_1\n"
            "  Email         bot@mail.test\n"
            "  Password      s3<cr>&t\n"
            "  Inbox         inb_1\n"
            "  Expires       2030-01-02T03:04:05Z\n"
            "  Label         signup\n"
            "\n"
            "\n"
            "Persona\n"
            "\n"
            "  Name          Ada Lovelace\n"
            "  Username      ada_l\n"
            "  Gender        female\n"
            "  Country       UK\n"
            "  Born          1815-12-10\n"
            "  Phone         +44 20 7946 0000\n"
            "  Address       12 St James's Square, London\n");
  // The reminder goes to standard error, so a script capturing the output does not get it.
  EXPECT_EQ(r.err, std::string("! ") + kSave + "\n");

  auto seen = api.Requests();
  // ASSERT rather than EXPECT, because seen[0] below must exist.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].path, "/api/agent/identities");
  // With no options and no configured defaults the client still sends a JSON object, an empty one,
  // not an empty body.
  EXPECT_EQ(seen[0].body, "{}");
  EXPECT_EQ(home.ReadConfig(), "");  // the password is stored nowhere
}

TEST(CreateCommand, OptionalFieldsInPlainAndStyledForms) {
  struct Case {
    std::string reply;
    std::string plain;
    std::vector<std::string> card;
  };
  // Each reply is checked in two forms: plain holds the rows after the success line, and card
  // holds the lines of the box, where the empty string is the blank line below the title.
  const Case cases[] = {
      // No password: no row and no reminder; no label: no row.
      {kBare,
       "  ID            idn_2\n"
       "  Email         x@y.z\n"
       "  Inbox         inb_2\n"
       "  Expires       2030-05-06\n",
       {"New Identity", "", Row("ID", "idn_2"), Row("Email", "x@y.z"), Row("Inbox", "inb_2"),
        Row("Expires", "2030-05-06")}},
      // A null password is absent; an empty label is present and gets its row.
      {R"({"id": "idn_3", "email": "e@f.g", "password": null, "inboxId": "i",
           "expiresAt": "t", "label": ""})",
       "  ID            idn_3\n"
       "  Email         e@f.g\n"
       "  Inbox         i\n"
       "  Expires       t\n"
       "  Label         \n",
       {"New Identity", "", Row("ID", "idn_3"), Row("Email", "e@f.g"), Row("Inbox", "i"),
        Row("Expires", "t"), Row("Label", "")}},
  };
  for (const auto& c : cases) {
    TempHome home;
    LoopbackServer api;
    // One registered reply answers both runs below, so the plain and the styled form are compared
    // on the same identity.
    api.Reply("POST", "/api/agent/identities", 201, c.reply);
    auto env = api.Env();
    RunResult plain = RunKeld({"create"}, home.path(), env);
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(plain.out, "✓ Identity created\n\n" + c.plain);
    EXPECT_EQ(plain.err, "");

    RunResult styled = RunKeld({"create", "-i"}, home.path(), env);
    EXPECT_EQ(styled.status, 0);
    // The styled output starts with the spinner's own text. AfterSpinner leaves the part that
    // follows it, which can then be compared exactly.
    EXPECT_EQ(AfterSpinner(styled.out), "✓ Identity created\n\n" + Card(c.card));
    EXPECT_EQ(styled.err, "");
  }
}

TEST(CreateCommand, QuietAndJSON) {
  TempHome home;
  LoopbackServer api;
  api.Reply("POST", "/api/agent/identities", 201, kFull);
  auto env = api.Env();

  // The second form adds -i to show that quiet wins over the styled form, and puts -q before the
  // command to show that the flag is accepted there too.
  for (auto args :
       std::vector<std::vector<std::string>>{{"create", "-q"}, {"-q", "create", "-i"}}) {
    RunResult q = RunKeld(args, home.path(), env);
    EXPECT_EQ(q.status, 0);
    EXPECT_EQ(q.out, "bot@mail.test\n");  // no password, no persona, no reminder
    EXPECT_EQ(q.err, "");
  }

  const std::string json =
      "{\n"
      "  \"id\": \"idn_1\",\n"
      "  \"email\": \"bot@mail.test\",\n"
      "  \"password\": \"s3\\u003ccr\\u003e\\u0026t\",\n"
      "  \"inboxId\": \"inb_1\",\n"
      "  \"expiresAt\": \"2030-01-02T03:04:05Z\",\n"
      "  \"ttlMinutes\": 60,\n"
      "  \"label\": \"signup\",\n"
      "  \"createdAt\": \"2030-01-02T02:04:05Z\",\n"
      "  \"persona\": {\n"
      "    \"firstName\": \"Ada\",\n"
      "    \"lastName\": \"Lovelace\",\n"
      "    \"fullName\": \"Ada Lovelace\",\n"
      "    \"gender\": \"female\",\n"
      "    \"country\": \"UK\",\n"
      "    \"username\": \"ada_l\",\n"
      "    \"dateOfBirth\": \"1815-12-10\",\n"
      "    \"address\": {\n"
      "      \"street\": \"12 St James's Square\",\n"
      "      \"city\": \"London\",\n"
      "      \"state\": \"\",\n"
      "      \"zip\": \"SW1Y 4JH\",\n"
      "      \"formatted\": \"12 St James's Square, London\"\n"
      "    },\n"
      "    \"phone\": \"+44 20 7946 0000\"\n"
      "  }\n"
      "}\n";
  // --json wins over --quiet and over the styled form (no spinner either).
  for (auto args : std::vector<std::vector<std::string>>{
           {"create", "--json"}, {"create", "--json", "--quiet"}, {"--json", "create", "-i"}}) {
    RunResult j = RunKeld(args, home.path(), env);
    EXPECT_EQ(j.status, 0);
    EXPECT_EQ(j.out, json) << args.back();
    // No reminder here, even though the reply carries a password.
    EXPECT_EQ(j.err, "");
  }

  // JSON of an identity without password, label or persona writes them as null.
  LoopbackServer bare;
  // A second server is used because the first one already answers this path with the full
  // identity.
  bare.Reply("POST", "/api/agent/identities", 201, kBare);
  // Absent members are not all treated alike: password, label and persona become null, while
  // ttlMinutes and createdAt, also missing from this reply, are left out.
  EXPECT_EQ(RunKeld({"create", "--json"}, home.path(), bare.Env()).out,
            "{\n  \"id\": \"idn_2\",\n  \"email\": \"x@y.z\",\n  \"password\": null,\n"
            "  \"inboxId\": \"inb_2\",\n  \"expiresAt\": \"2030-05-06\",\n  \"label\": null,\n"
            "  \"persona\": null\n}\n");
}

TEST(CreateCommand, StyledForm) {
  TempHome home;
  LoopbackServer api;
  api.Reply("POST", "/api/agent/identities", 201, kFull);
  auto env = api.Env();

  // The expected text in order: success line, identity card, reminder with a blank line on each
  // side, persona card. All three ways of asking for the styled form must produce exactly this.
  const std::string want =
      "✓ Identity created\n\n" +
      Card({"New Identity", "", Row("ID", "idn_1"), Row("Email", "bot@mail.test"),
            Row("Password", "s3<cr>&t"), Row("Inbox", "inb_1"),
            Row("Expires", "2030-01-02T03:04:05Z"), Row("Label", "signup")}) +
      "\n! " + kSave + "\n\n" +
      Card({"Persona", "", Row("Name", "Ada Lovelace"), Row("Username", "ada_l"),
            Row("Gender", "female"), Row("Country", "UK"), Row("Born", "1815-12-10"),
            Row("Phone", "+44 20 7946 0000"), Row("Address", "12 St James's Square, London")});
  struct Way {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
  };
  // The styled form can be asked for by the flag or by KELD_TUI=1. The last way shows that an
  // explicit -i still wins when both --no-color and NO_COLOR are given.
  for (const Way& way : {Way{{"create", "--interactive"}, {}}, Way{{"create"}, {{"KELD_TUI", "1"}}},
                         Way{{"create", "-i", "--no-color"}, {{"NO_COLOR", "1"}}}}) {
    RunResult r = RunKeld(way.args, home.path(), With(env, way.env));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");  // in the styled form the reminder is part of the output
    // The part AfterSpinner drops is recovered by length: the whole output minus the size of the
    // remaining tail. This works because the tail is the end of the same string.
    std::string spinner = r.out.substr(0, r.out.size() - AfterSpinner(r.out).size());
    EXPECT_NE(spinner.find("Creating identity..."), std::string::npos) << r.out;
    EXPECT_EQ(AfterSpinner(r.out), want);
  }
  // KELD_TUI other than "1", or NO_COLOR set, keeps the plain form.
  for (auto extra : std::vector<std::map<std::string, std::string>>{
           {{"KELD_TUI", "yes"}}, {{"KELD_TUI", "1"}, {"NO_COLOR", "1"}}}) {
    RunResult r = RunKeld({"create"}, home.path(), With(env, extra));
    // The beginning is enough to tell the forms apart: after the blank line the plain form goes on
    // with the ID row, where the styled one would draw the corner of a card.
    EXPECT_EQ(r.out.rfind("✓ Identity created\n\n  ID            idn_1\n", 0), 0u) << r.out;
  }
}

TEST(CreateCommand, StyledUnderATerminal) {
  TempHome home;
  LoopbackServer api;
  api.Reply("POST", "/api/agent/identities", 201, kFull);
  // The same command as in the test above, now attached to a terminal, where the text is mixed
  // with colour codes and cannot be compared as one plain string.
  RunResult r = RunInTerminal({"create", "-i"}, home.path(), api.Env());
  EXPECT_EQ(r.status, 0);
  std::string final_text = AfterSpinner(r.out);
  // Once the spinner is finished its text must not turn up again in what follows, while the next
  // check makes sure that it was shown at all.
  EXPECT_EQ(final_text.find("Creating identity"), std::string::npos);
  EXPECT_NE(r.out.find("Creating identity..."), std::string::npos) << r.out;
  // Visible gives the text as a reader sees it, so the pieces below can be searched for without
  // regard to colour codes.
  std::string shown = Visible(final_text);
  EXPECT_EQ(shown.rfind("✓ Identity created\n\n╭", 0), 0u) << shown;
  // The pieces stop before the right-hand border, so they do not depend on how wide the card is.
  // The reminder is looked for with a newline in front, as it must start a line of its own.
  for (const char* piece : {"│  New Identity", "│    Password      s3<cr>&t", "\n! Save the",
                            "│  Persona", "│    Name          Ada Lovelace"}) {
    EXPECT_NE(shown.find(piece), std::string::npos) << piece << "\n" << shown;
  }
  // The styles are coloured on a terminal; the password is not printed bare.
  EXPECT_EQ(final_text.find("Password      s3<cr>&t"), std::string::npos);
}

TEST(CreateCommand, OptionsReachTheServiceUnchanged) {
  struct Case {
    std::vector<std::string> args;
    std::string config;  // the configuration file, when there is one
    std::map<std::string, std::string> env;
    std::string body;
  };
  // Bodies are compared as whole strings, so the order of members counts, and it does not follow
  // the order of the flags: --label is given before --prefix, yet label comes after domain. For
  // country and gender a flag beats the environment, which beats the file: with DE, BR and JP all
  // set, DE is sent.
  const Case cases[] = {
      {{}, "", {}, "{}"},
      {{"--ttl", "60", "--label", "twitter-signup", "--prefix", "bot", "--domain", "mail.test",
        "--password-length", "24", "--persona", "--country", "US", "--gender", "female"},
       "",
       {},
       R"({"ttlMinutes":60,"prefix":"bot","domain":"mail.test","label":"twitter-signup",)"
       R"("passwordLength":24,"persona":true,"country":"US","gender":"female"})"},
      // Zero means "the service's default" and is left out; a negative value is sent.
      {{"--ttl", "0", "--password-length", "0"}, "", {}, "{}"},
      {{"--ttl", "-5"}, "", {}, R"({"ttlMinutes":-5})"},
      {{"--password-length", "-1"}, "", {}, R"({"passwordLength":-1})"},
      // No validation or case change by the client.
      {{"--country", "us", "--gender", "other", "--domain", "nope.invalid"},
       "",
       {},
       R"({"domain":"nope.invalid","country":"us","gender":"other"})"},
      // Defaults for country and gender are sent even without a persona.
      {{},
       R"({"defaults": {"country": "JP", "gender": "male"}})",
       {},
       R"({"country":"JP","gender":"male"})"},
      {{},
       R"({"defaults": {"country": "JP"}})",
       {{"KORVANE_DEFAULT_COUNTRY", "BR"}, {"KORVANE_DEFAULT_GENDER", "female"}},
       R"({"country":"BR","gender":"female"})"},
      {{"--country", "DE"},
       R"({"defaults": {"country": "JP"}})",
       {{"KORVANE_DEFAULT_COUNTRY", "BR"}},
       R"({"country":"DE"})"},
  };
  for (const auto& c : cases) {
    TempHome home;
    // An empty config means that no file is written at all, which is not the same as writing an
    // empty one.
    if (!c.config.empty()) {
      home.WriteConfig(c.config);
    }
    LoopbackServer api;
    api.Reply("POST", "/api/agent/identities", 201, kBare);
    // Quiet output is just the address, so one check of standard output fits every case and the
    // request body is what differs.
    std::vector<std::string> args = {"create", "-q"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = RunKeld(args, home.path(), With(api.Env(), c.env));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "x@y.z\n");
    auto seen = api.Requests();
    // One run must make one request, and the body check below reads the first entry.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].body, c.body) << ::testing::PrintToString(c.args);
    if (!c.config.empty()) {
      EXPECT_EQ(home.ReadConfig(), c.config);  // read, never rewritten
    }
  }
}

TEST(CreateCommand, PersonaDecision) {
  // A persona that is not wanted is left out of the body; the client does not send
  // "persona":false.
  const std::string yes = R"({"persona":true})", no = "{}";
  const std::string config_on = R"({"defaults": {"persona": true}})";
  struct Case {
    std::vector<std::string> args;
    std::string config;
    std::string env_default;  // KORVANE_DEFAULT_PERSONA
    std::string body;
  };
  // If either flag is given, the flags alone decide: a persona is asked for when --persona is true
  // and --no-persona is not. So --no-persona=false by itself gives none even with the file set to
  // true, because --persona was never turned on. Without flags the environment decides, then the
  // file.
  const Case cases[] = {
      {{}, "", "", no},
      {{}, config_on, "", yes},
      {{"--persona"}, "", "", yes},
      {{"--no-persona"}, config_on, "", no},
      {{"--persona", "--no-persona"}, config_on, "", no},
      {{"--persona=false"}, config_on, "", no},
      {{"--no-persona=false"}, config_on, "", no},  // still an explicit choice
      {{"--persona", "--no-persona=false"}, "", "", yes},
      {{"--persona=true"}, "", "false", yes},
      // The environment decides before the file; only "true" and "1" mean yes.
      {{}, "", "true", yes},
      {{}, "", "1", yes},
      {{}, config_on, "yes", no},
      {{}, config_on, "TRUE", no},
      {{}, config_on, "false", no},
      {{"--persona"}, "", "0", yes},
  };
  for (const auto& c : cases) {
    TempHome home;
    if (!c.config.empty()) {
      home.WriteConfig(c.config);
    }
    LoopbackServer api;
    api.Reply("POST", "/api/agent/identities", 201, kBare);
    std::vector<std::string> args = {"create", "--quiet"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // The variable is passed in every case, also with an empty value. The second case expects the
    // file's true to count then, so an empty value is treated as no choice, while "yes" or "TRUE"
    // is a choice and means no.
    RunResult r =
        RunKeld(args, home.path(), With(api.Env(), {{"KORVANE_DEFAULT_PERSONA", c.env_default}}));
    EXPECT_EQ(r.status, 0) << r.err;
    auto seen = api.Requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].body, c.body)
        << ::testing::PrintToString(c.args) << " config=" << c.config << " env=" << c.env_default;
  }
}

TEST(CreateCommand, Failures) {
  struct Case {
    int status;
    std::string body, err;
  };
  // The line on standard error is built from the message of the reply and the HTTP status. The
  // error code, such as invalid_domain, is not shown.
  const Case cases[] = {
      {401, R"({"error": "unauthorized", "message": "Invalid API key"})",
       "✗ create identity: Invalid API key (HTTP 401)\n"},
      {404, R"({"message": "Not found"})", "✗ create identity: Not found (HTTP 404)\n"},
      {400, R"({"error": "invalid_domain", "message": "unknown domain \"nope\""})",
       "✗ create identity: unknown domain \"nope\" (HTTP 400)\n"},
      {201, "not json", ""},  // a reply that cannot be read is an error too
  };
  for (const auto& c : cases) {
    // Both forms must fail alike: --json does not turn the error into JSON, and -i draws no card
    // for it.
    for (const char* form : {"--json", "-i"}) {
      TempHome home;
      LoopbackServer api;
      api.Reply("POST", "/api/agent/identities", c.status, c.body);
      RunResult r = RunKeld({"create", form}, home.path(), api.Env());
      EXPECT_EQ(r.status, 1) << form;
      // With -i the spinner has already written to standard output when the reply arrives, so only
      // what comes after it has to be empty.
      EXPECT_EQ(AfterSpinner(r.out), "") << form;
      // An empty err stands for a message whose exact wording is not fixed here. It must still
      // carry the command's prefix and be a single line, hence the count of one newline.
      if (c.err.empty()) {
        EXPECT_EQ(r.err.rfind("✗ create identity: ", 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      } else {
        EXPECT_EQ(r.err, c.err) << form;
      }
    }
  }

  TempHome home;
  for (const char* form : {"-q", "-i"}) {
    // A key is supplied so that the command gets as far as connecting, and the closed port is what
    // makes it fail.
    RunResult down = RunKeld({"create", form}, home.path(),
                             {{"KORVANE_API_URL", ClosedPortURL()}, {"KORVANE_API_KEY", "k"}});
    EXPECT_EQ(down.status, 1);
    EXPECT_EQ(AfterSpinner(down.out), "");
    // Only the start is compared, as the rest describes the connection failure in words this test
    // does not fix.
    EXPECT_EQ(down.err.rfind("✗ create identity: request failed: ", 0), 0u) << down.err;
  }

  LoopbackServer api;
  api.Reply("POST", "/api/agent/identities", 201, kFull);
  auto env = api.Env();
  // The address still points to the running server, so a request sent without a key would be
  // recorded and caught by the check below. The home has no configuration file that could supply a
  // key instead.
  env.erase("KORVANE_API_KEY");
  RunResult r = RunKeld({"create", "--persona"}, home.path(), env);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "✗ Not authenticated. Run: keld auth login\n");
  // The missing key is noticed before anything is sent.
  EXPECT_TRUE(api.Requests().empty());

  // api.Env() is taken afresh and contains the key again, so the bad number is the only thing
  // wrong with this command.
  RunResult bad = RunKeld({"create", "--ttl", "soon"}, home.path(), api.Env());
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("invalid argument \"soon\" for \"--ttl\" flag"), std::string::npos)
      << bad.err;
  // The server is the one from the previous run, so this also confirms that neither command has
  // reached it.
  EXPECT_TRUE(api.Requests().empty());
}

TEST(CreateCommand, Help) {
  TempHome home;
  // Help is run without a service address or a key, so it must work before any login.
  RunResult r = RunKeld({"create", "--help"}, home.path());
  EXPECT_EQ(r.status, 0);
  // The fixed opening is compared from the first character down to the usage line. The flag table
  // after it is checked piece by piece below.
  EXPECT_EQ(r.out.rfind("Create a disposable email + password pair for AI agent use.\n"
                        "\n"
                        "The password is shown once — save it immediately.\n"
                        "\n"
                        "Persona defaults can be set via 'keld config set defaults.persona true'\n"
                        "so every create includes a persona automatically.\n"
                        "\n"
                        "Examples:\n"
                        "  keld create\n"
                        "  keld create --ttl 60 --label \"twitter-signup\"\n"
                        "  keld create --prefix bot --domain mail.korvane.ai\n"
                        "  keld create --persona --country US --gender female\n"
                        "  keld create --no-persona                          # skip even if config "
                        "default is true\n"
                        "  keld create --json\n"
                        "\n"
                        "Usage:\n"
                        "  keld create [flags]\n",
                        0),
            0u)
      << r.out;
  // Flag names and descriptions are separate pieces, so the width of the gap between them is free
  // to change. Where a piece ends in a newline, nothing may follow the description on its line.
  for (const char* line :
       {"--ttl int ", "Time to live in minutes (default: plan limit)\n", "--password-length int ",
        "Password length (default: 16)\n", "--persona ",
        "Generate a fictional persona (name, address, phone, DOB)\n", "--no-persona ",
        "Skip persona generation (overrides config default)\n",
        "Persona country code (US, UK, AU, CA, DE, FR, JP, BR, IN, ES, IT, NL, KR, MX, SE, PL, "
        "NZ)\n",
        "Persona gender (male, female)\n", "Email prefix (default: random)\n",
        "Email domain (default: random)\n", "Label for this identity\n"}) {
    EXPECT_NE(r.out.find(line), std::string::npos) << line;
  }
}

TEST(CreateCommand, InterruptedSpinnerReportsAndPrintsNoIdentity) {
  TempHome home;
  LoopbackServer api;
  // These three are shared between the test and the server's handler, which captures them by
  // reference; mu guards release.
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  // The service holds the request until the test is done, so only ctrl+c can end the spinner.
  api.On("POST", "/api/agent/identities", [&](const httplib::Request&, httplib::Response& res) {
    std::unique_lock lock(mu);
    // The predicate is checked before sleeping and after each wake-up, so a spurious wake-up does
    // not let the reply out early, and a release that was set beforehand is not missed.
    cv.wait(lock, [&] { return release; });
    res.status = 201;
    res.set_content(kFull, "application/json");
  });
  // ctrl+c once the spinner shows.
  RunResult r = RunInTerminal(
      {"create", "-i"}, home.path(), api.Env(),
      {"Creating identity...", [](int terminal, int) { (void)!write(terminal, "\x03", 1); }});
  {
    // The program has already ended when this runs, so it cannot have been waiting for the reply.
    // Setting the flag under the lock keeps the change from falling between the handler's check
    // and its sleep, where the notification would be lost.
    std::lock_guard lock(mu);
    release = true;
  }
  // Notified after the lock is given up, so the woken handler can take it at once. Without this
  // step the handler could stay blocked with its request unanswered.
  cv.notify_all();
  EXPECT_EQ(r.status, 1) << r.out;
  std::string shown = Visible(r.out);
  // The request had already gone out when ctrl+c came, so the client cannot know whether the
  // service acted on it. The message has to say so and name the command that will tell.
  EXPECT_NE(shown.find("✗ create identity: interrupted (the identity may still have been created: "
                       "see keld list)\n"),
            std::string::npos)
      << shown;
  // Neither the success line nor the id from the prepared reply may appear, since no answer was
  // received before the program ended.
  EXPECT_EQ(shown.find("Identity created"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("idn_1"), std::string::npos) << shown;
}

}  // namespace
}  // namespace keld::e2e
