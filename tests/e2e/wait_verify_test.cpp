// keld wait and keld verify: query strings, every output form, and negative answers that succeed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "e2e/harness.h"

namespace keld::e2e {
namespace {

// Builds one expected detail row: two spaces, the label padded to 12 columns, two more spaces, the
// value and a newline. KV("Type", "code") pads "Type" with 8 spaces, so the value starts after 16
// characters, as it does for each label of up to 12 characters.
std::string KV(const std::string& label, const std::string& value) {
  // The size check comes before the subtraction because size() is unsigned: for a label longer
  // than 12, 12 - size() would wrap to a huge count. Such a label gets no padding and keeps just
  // the two-space gap.
  return "  " + label + std::string(label.size() < 12 ? 12 - label.size() : 0, ' ') + "  " + value +
         "\n";
}

// GoogleTest constructs a new fixture for each test, so every test starts with its own service and
// home directory, and neither replies nor recorded requests carry over from one test to the next.
class WaitVerifyFixture : public ::testing::Test {
 protected:
  // Points keld at the fixture's service with a fixed key, so these tests need no login step. It
  // reaches only svc_; a test that starts a service of its own has to call RunKeld directly.
  RunResult Run(std::vector<std::string> args) {
    return RunKeld(args, home_.path(),
                   {{"KORVANE_API_URL", svc_.APIURL()}, {"KORVANE_API_KEY", "kv_test"}});
  }
  // The query of the last request the service saw.
  std::string LastQuery() const {
    auto seen = svc_.Requests();
    return seen.empty() ? "<none>" : seen.back().query;
  }
  LoopbackServer svc_;
  TempHome home_;
};

// Carries every member the output forms show, so the plain, quiet, JSON and styled tests all check
// the same reply. The confidence 0.95 appears as 95% in the readable forms and stays 0.95 in JSON.
const std::string kFound =
    R"({"found":true,"type":"code","value":"123456","confidence":0.95,)"
    R"("source":{"messageId":"m1","from":"noreply@site.com","subject":"Your code"},)"
    R"("rawMatches":[{"type":"code","value":"123456","confidence":0.95}]})";
// Leaves out type, value, source and rawMatches on purpose: the JSON test expects each of them
// back as null.
const std::string kNotFound = R"({"found":false,"confidence":0})";

TEST_F(WaitVerifyFixture, VerifyQueryStrings) {
  svc_.Reply("GET", "/api/agent/identities/id1/verify", 200, kFound);
  struct Case {
    std::vector<std::string> flags;
    std::string query;
  };
  // A zero or negative timeout and an empty pattern add no parameter at all, the same as leaving
  // the flag out. In the encoded pattern a space becomes "+" while a real plus sign becomes "%2B",
  // so the two stay distinct for the service.
  const Case cases[] = {
      {{}, ""},
      {{"--timeout", "30"}, "timeout=30"},
      {{"-t", "0"}, ""},
      {{"--timeout", "-5"}, ""},
      {{"-p", "code"}, "pattern=code"},
      // pattern comes before timeout; everything but letters, digits and -_.~ is encoded.
      {{"--timeout", "45", "--pattern", R"(code: (\d{6})+*)"},
       "pattern=code%3A+%28%5Cd%7B6%7D%29%2B%2A&timeout=45"},
      {{"--pattern", ""}, ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"verify", "id1", "--json"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    RunResult r = Run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(LastQuery(), c.query);
    EXPECT_EQ(svc_.Requests().back().path, "/api/agent/identities/id1/verify");
  }
}

TEST_F(WaitVerifyFixture, VerifyFoundPlain) {
  svc_.Reply("GET", "/api/agent/identities/id1/verify", 200, kFound);
  RunResult r = Run({"verify", "id1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The whole output is compared, so spacing counts too: the sender and subject form a second
  // block, set off from the result by an empty line.
  EXPECT_EQ(r.out, "✓ Verification found\n\n" + KV("Type", "code") + KV("Value", "123456") +
                       KV("Confidence", "95%") + "\n" + KV("From", "noreply@site.com") +
                       KV("Subject", "Your code"));
  // Quiet output is the bare value and a newline, without heading or labels, which suits a script
  // that captures it.
  EXPECT_EQ(Run({"verify", "id1", "-q"}).out, "123456\n");
}

TEST_F(WaitVerifyFixture, VerifyOptionalMembersAndConfidence) {
  struct Case {
    std::string reply;
    std::string out;
    std::string quiet;
  };
  // A member missing from the reply drops its row, and without a source the empty line before that
  // block goes as well. With no value, quiet prints nothing, not even a newline. Confidence is
  // shown in whole percent: 0.004 is 0.4% and appears as 0%.
  const Case cases[] = {
      {R"({"found":true,"value":"https://x/verify?t=1","confidence":0.5})",
       "✓ Verification found\n\n" + KV("Value", "https://x/verify?t=1") + KV("Confidence", "50%"),
       "https://x/verify?t=1\n"},
      {R"({"found":true,"type":"link","confidence":1,"source":{"messageId":"m","from":"a@b"}})",
       "✓ Verification found\n\n" + KV("Type", "link") + KV("Confidence", "100%") + "\n" +
           KV("From", "a@b"),
       ""},
      {R"({"found":true,"value":"7","confidence":0.004})",
       "✓ Verification found\n\n" + KV("Value", "7") + KV("Confidence", "0%"), "7\n"},
  };
  for (const auto& c : cases) {
    // Each case answers the same path differently, so each gets a fresh service instead of
    // registering a second reply on the fixture's one.
    LoopbackServer svc;
    svc.Reply("GET", "/api/agent/identities/id1/verify", 200, c.reply);
    std::map<std::string, std::string> env = {{"KORVANE_API_URL", svc.APIURL()},
                                              {"KORVANE_API_KEY", "kv_test"}};
    RunResult r = RunKeld({"verify", "id1"}, home_.path(), env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out) << c.reply;
    EXPECT_EQ(RunKeld({"verify", "id1", "--quiet"}, home_.path(), env).out, c.quiet);
  }
}

// The hint depends on the timeout being exactly zero, whether by default or given. A timeout of -5
// sends no parameter either, yet it gets no hint, so the hint can't be derived from the query
// string.
TEST_F(WaitVerifyFixture, VerifyNotFoundHintOnlyForTimeoutZero) {
  svc_.Reply("GET", "/api/agent/identities/id1/verify", 200, kNotFound);
  const std::string hint = "  Try with --timeout 30 to wait for an email\n";
  struct Case {
    std::vector<std::string> flags;
    std::string out;
  };
  const Case cases[] = {
      {{}, hint},
      {{"-q"}, hint},
      {{"--timeout", "0"}, hint},
      {{"--timeout", "30"}, ""},
      {{"--timeout", "-5"}, ""},
      {{"-q", "-t", "1"}, ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"verify", "id1"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    RunResult r = Run(args);
    EXPECT_EQ(r.status, 0);
    // The warning goes to standard error and the hint to standard output, and --quiet silences
    // neither. Finding nothing is still a successful run with status 0.
    EXPECT_EQ(r.err, "! No verification found\n");
    // The check for empty flags is needed because back() on an empty vector is undefined, and the
    // first case has no flags.
    EXPECT_EQ(r.out, c.out) << (c.flags.empty() ? "" : c.flags.back());
  }
}

TEST_F(WaitVerifyFixture, VerifyJsonAndStyled) {
  svc_.Reply("GET", "/api/agent/identities/id1/verify", 200, kFound);
  svc_.Reply("GET", "/api/agent/identities/none/verify", 200, kNotFound);
  // With both flags given, --json wins over -i: the output must be exactly the JSON text, with no
  // styling around it.
  RunResult j = Run({"verify", "id1", "--json", "-i"});
  EXPECT_EQ(j.out,
            "{\n  \"found\": true,\n  \"type\": \"code\",\n  \"value\": \"123456\",\n"
            "  \"confidence\": 0.95,\n  \"source\": {\n    \"messageId\": \"m1\",\n"
            "    \"from\": \"noreply@site.com\",\n    \"subject\": \"Your code\"\n  },\n"
            "  \"rawMatches\": [\n    {\n      \"type\": \"code\",\n      \"value\": \"123456\",\n"
            "      \"confidence\": 0.95\n    }\n  ]\n}\n");
  // Members absent from the reply are written as null rather than omitted, so a reader of the JSON
  // finds the same top-level keys whether or not something was found.
  EXPECT_EQ(Run({"verify", "none", "--json"}).out,
            "{\n  \"found\": false,\n  \"type\": null,\n  \"value\": null,\n  \"confidence\": 0,\n"
            "  \"source\": null,\n  \"rawMatches\": null\n}\n");

  RunResult s = Run({"verify", "id1", "-i"});
  EXPECT_EQ(s.status, 0) << s.err;
  // The styled form is checked piece by piece, with the order of the rows tested separately below,
  // so text around these pieces doesn't matter.
  EXPECT_NE(s.out.find("✓ Verification found\n\n"), std::string::npos) << s.out;
  EXPECT_NE(s.out.find("Verification Code"), std::string::npos);
  EXPECT_NE(s.out.find("  Confidence    95%"), std::string::npos) << s.out;
  EXPECT_NE(s.out.find("  Subject       Your code"), std::string::npos);
  EXPECT_LT(s.out.find("Type"), s.out.find("Value"));
  EXPECT_LT(s.out.find("Confidence"), s.out.find("From"));

  // Unlike the plain form, the styled one writes the negative answer to standard output and leaves
  // standard error empty.
  RunResult n = Run({"verify", "none", "-i"});
  EXPECT_EQ(n.status, 0);
  EXPECT_EQ(n.err, "");
  EXPECT_TRUE(
      n.out.ends_with("! No verification found\n  Try with --timeout 30 to wait for an email\n"))
      << n.out;
  // With a timeout of 2 the hint must be gone, so the warning itself has to be the last line.
  n = Run({"verify", "none", "-i", "-t", "2"});
  EXPECT_TRUE(n.out.ends_with("! No verification found\n")) << n.out;
}

TEST_F(WaitVerifyFixture, VerifyErrorsAreWrapped) {
  svc_.Reply("GET", "/api/agent/identities/id1/verify", 400,
             R"({"error":"bad_pattern","message":"Invalid regex"})");
  // Both forms must end in the same uncoloured line on standard error. It is made of the command's
  // name, the reply's "message" (not its "error" code) and the HTTP status.
  for (auto flags : std::vector<std::string>{"--no-color", "-i"}) {
    RunResult r = Run({"verify", "id1", "-p", "(", flags});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "✗ verify: Invalid regex (HTTP 400)\n");
  }
}

// The snippet is 61 characters, one over the 60 that are shown whole, so each test that displays
// this message also exercises the shortening.
const std::string kMessage =
    R"({"timedOut":false,"message":{"id":"msg_1","from":"a@site.com","fromName":"A",)"
    R"("subject":"Welcome","snippet":")" +
    std::string(61, 'x') + R"(","receivedAt":"2024-05-01T10:00:00Z"}})";

TEST_F(WaitVerifyFixture, WaitQueryStrings) {
  svc_.Reply("GET", "/api/agent/identities/id1/wait", 200, kMessage);
  struct Case {
    std::vector<std::string> flags;
    std::string query;
  };
  // Without a flag, wait sends timeout=30, whereas verify sends no timeout. An explicit zero or
  // negative value removes the parameter here too.
  const Case cases[] = {
      {{}, "timeout=30"},
      {{"--timeout", "0"}, ""},
      {{"-t", "-3"}, ""},
      {{"-t", "120"}, "timeout=120"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"wait", "id1", "-q"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    RunResult r = Run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "msg_1\n");  // no waiting line with --quiet
    EXPECT_EQ(LastQuery(), c.query);
    EXPECT_EQ(svc_.Requests().back().path, "/api/agent/identities/id1/wait");
  }
}

TEST_F(WaitVerifyFixture, WaitPlain) {
  svc_.Reply("GET", "/api/agent/identities/id1/wait", 200, kMessage);
  RunResult r = Run({"wait", "id1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The 61-character snippet is cut to 57 characters plus "...", which makes 60 in all. The
  // progress line shares standard output with the result.
  EXPECT_EQ(r.out, "⏳ Waiting for email (timeout: 30s)...\n✓ Email received\n\n" +
                       KV("ID", "msg_1") + KV("From", "a@site.com") + KV("Subject", "Welcome") +
                       KV("Snippet", std::string(57, 'x') + "...") +
                       KV("Received", "2024-05-01T10:00:00Z"));
  // Zero is still announced as 0s, although the request then carries no timeout parameter.
  r = Run({"wait", "id1", "-t", "0"});
  EXPECT_TRUE(r.out.starts_with("⏳ Waiting for email (timeout: 0s)...\n")) << r.out;
}

TEST_F(WaitVerifyFixture, WaitOptionalMembersAndSnippetLimit) {
  struct Case {
    std::string reply, body;
  };
  // The first case sits right on the limit: 60 characters are shown uncut. It also has no subject
  // and so no Subject row, while the second case has an empty subject and keeps the row with
  // nothing after the padding. Absent and empty are thus different.
  const Case cases[] = {
      {R"({"timedOut":false,"message":{"id":"m","from":"f","snippet":")" + std::string(60, 'y') +
           R"(","receivedAt":"r"}})",
       KV("ID", "m") + KV("From", "f") + KV("Snippet", std::string(60, 'y')) + KV("Received", "r")},
      {R"({"timedOut":false,"message":{"id":"m","from":"f","subject":"","receivedAt":"r"}})",
       KV("ID", "m") + KV("From", "f") + KV("Subject", "") + KV("Received", "r")},
  };
  for (const auto& c : cases) {
    LoopbackServer svc;
    svc.Reply("GET", "/api/agent/identities/id1/wait", 200, c.reply);
    RunResult r = RunKeld({"wait", "id1", "-t", "5"}, home_.path(),
                          {{"KORVANE_API_URL", svc.APIURL()}, {"KORVANE_API_KEY", "kv_test"}});
    EXPECT_EQ(r.out, "⏳ Waiting for email (timeout: 5s)...\n✓ Email received\n\n" + c.body);
  }
}

TEST_F(WaitVerifyFixture, WaitNegativeAnswersSucceed) {
  svc_.Reply("GET", "/api/agent/identities/late/wait", 200, R"({"timedOut":true,"message":null})");
  svc_.Reply("GET", "/api/agent/identities/odd/wait", 200, R"({"timedOut":false})");
  struct Case {
    std::vector<std::string> args;
    std::string out, err;
  };
  // "late" timed out, while "odd" did not time out but brought no message, and each has its own
  // warning. --quiet drops only the progress line and keeps the warning; --json drops both, since
  // the answer is in the document, and writes the missing message as null.
  const Case cases[] = {
      {{"wait", "late"},
       "⏳ Waiting for email (timeout: 30s)...\n",
       "! Timed out — no email received\n"},
      {{"wait", "late", "-q"}, "", "! Timed out — no email received\n"},
      {{"wait", "odd", "-t", "7"},
       "⏳ Waiting for email (timeout: 7s)...\n",
       "! No message returned\n"},
      {{"wait", "odd", "-q"}, "", "! No message returned\n"},
      {{"wait", "late", "--json"}, "{\n  \"timedOut\": true,\n  \"message\": null\n}\n", ""},
      {{"wait", "odd", "--json"}, "{\n  \"timedOut\": false,\n  \"message\": null\n}\n", ""},
  };
  for (const auto& c : cases) {
    RunResult r = Run(c.args);
    EXPECT_EQ(r.status, 0) << c.args[1];
    EXPECT_EQ(r.out, c.out) << c.args[1];
    EXPECT_EQ(r.err, c.err) << c.args[1];
  }
}

TEST_F(WaitVerifyFixture, WaitStyled) {
  svc_.Reply("GET", "/api/agent/identities/id1/wait", 200, kMessage);
  svc_.Reply("GET", "/api/agent/identities/late/wait", 200, R"({"timedOut":true})");
  svc_.Reply("GET", "/api/agent/identities/odd/wait", 200, R"({"timedOut":false})");
  RunResult r = Run({"wait", "id1", "-i", "-t", "5"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The plain progress line must not appear in the styled form.
  EXPECT_EQ(r.out.find("Waiting for email (timeout"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("✓ Email received\n\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Received Message"), std::string::npos);
  EXPECT_NE(r.out.find("  Snippet       " + std::string(57, 'x') + "..."), std::string::npos);
  EXPECT_EQ(LastQuery(), "timeout=5");

  // Timed out goes to standard output in this form, and still exits 0.
  r = Run({"wait", "late", "-i"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.out.ends_with("! Timed out — no email received\n")) << r.out;
  // A zero timeout leaves the parameter out in this form as well, which the empty query below
  // confirms.
  r = Run({"wait", "odd", "-i", "-t", "0"});
  EXPECT_TRUE(r.out.ends_with("! No message returned\n")) << r.out;
  EXPECT_EQ(LastQuery(), "");
}

TEST_F(WaitVerifyFixture, WaitErrorsAreWrapped) {
  svc_.Reply("GET", "/api/agent/identities/gone/wait", 404,
             R"({"error":"not_found","message":"Identity not found"})");
  RunResult r = Run({"wait", "gone", "-t", "1"});
  EXPECT_EQ(r.status, 1);
  // The progress line is printed before the answer is known, so it is on standard output even when
  // the request fails; only the error goes to standard error.
  EXPECT_EQ(r.out, "⏳ Waiting for email (timeout: 1s)...\n");
  EXPECT_EQ(r.err, "✗ wait: Identity not found (HTTP 404)\n");
}

}  // namespace
}  // namespace keld::e2e
