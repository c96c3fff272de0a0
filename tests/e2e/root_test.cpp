// The command tree as a user meets it: help pages, unknown words, option errors, exit statuses.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>

#include "base/version.h"
#include "e2e/harness.h"

namespace keld::e2e {
namespace {

TEST(Root, HelpPagesExitZero) {
  TempHome home;
  for (auto args :
       std::vector<std::vector<std::string>>{{}, {"--help"}, {"-h"}, {"--json", "--help"}}) {
    RunResult r = RunKeld(args, home.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind("Create and manage disposable email identities for AI agents.\n\n"
                          "  keld lets you create temporary email+password pairs,\n",
                          0),
              0u)
        << r.out;
    EXPECT_NE(r.out.find("\nGlobal Flags:") == std::string::npos ? r.out.find("\nFlags:\n")
                                                                 : std::string::npos,
              std::string::npos);
    EXPECT_NE(r.out.find("  -q, --quiet "), std::string::npos);
    EXPECT_NE(r.out.find("      --api-key string "), std::string::npos);
  }
}

TEST(Root, ErrorsAreOneRedCrossLine) {
  TempHome home;
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"--bogus"}, "✗ unknown flag: --bogus\n"},
      {{"-x"}, "✗ unknown shorthand flag: 'x' in -x\n"},
      {{"--api-key"}, "✗ flag needs an argument: --api-key\n"},
      {{"zzzzzz"}, "✗ unknown command \"zzzzzz\" for \"keld\"\n"},
  };
  for (const auto& c : cases) {
    RunResult r = RunKeld(c.args, home.path());
    EXPECT_EQ(r.status, 1) << c.args[0];
    EXPECT_EQ(r.out, "") << c.args[0];
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(Root, CrossIsRedOnATerminalUnlessNoColor) {
  TempHome home;
  RunResult coloured = RunInTerminal({"--bogus"}, home.path());
  EXPECT_EQ(coloured.status, 1);
  EXPECT_NE(coloured.out.find("\x1b[31m✗\x1b[0m unknown flag: --bogus"), std::string::npos)
      << coloured.out;
  // The option is parsed before it fails, so the switch has not been applied: an unknown flag
  // still shows colour. A failing handler after --no-color shows none.
  RunResult plain = RunInTerminal({"config", "get", "nope", "--no-color"}, home.path());
  EXPECT_EQ(plain.status, 1);
  EXPECT_NE(plain.out.find("✗ unknown config key: nope"), std::string::npos) << plain.out;
  EXPECT_EQ(plain.out.find("\x1b[31m"), std::string::npos) << plain.out;
  RunResult no_color_env =
      RunInTerminal({"config", "get", "nope"}, home.path(), {{"NO_COLOR", "1"}});
  EXPECT_EQ(no_color_env.out.find("\x1b["), std::string::npos) << no_color_env.out;
}

TEST(Root, UnknownCommandsSuggestNearNames) {
  TempHome home;
  struct Case {
    std::string word, err;
  };
  // Each suggestion is a line of its own, so the error text ends in a line break before the one
  // that ends the error line; suggestions come in the order the commands are attached.
  const Case cases[] = {
      {"lst", "✗ unknown command \"lst\" for \"keld\"\n\nDid you mean this?\n\tlist\n\tget\n\n"},
      {"creat", "✗ unknown command \"creat\" for \"keld\"\n\nDid you mean this?\n\tcreate\n\n"},
      {"mess",
       "✗ unknown command \"mess\" for \"keld\"\n\nDid you mean this?\n\tmessages\n\tmessage\n\n"},
      {"zzzzzz", "✗ unknown command \"zzzzzz\" for \"keld\"\n"},
  };
  for (const auto& c : cases) {
    RunResult r = RunKeld({c.word}, home.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(Root, ArgumentCounts) {
  TempHome home;
  EXPECT_EQ(RunKeld({"get"}, home.path()).err, "✗ accepts 1 arg(s), received 0\n");
  EXPECT_EQ(RunKeld({"message", "x"}, home.path()).err, "✗ accepts 2 arg(s), received 1\n");
  EXPECT_EQ(RunKeld({"delete", "a", "b"}, home.path()).err, "✗ accepts 1 arg(s), received 2\n");
}

TEST(Root, GlobalOptionsBeforeOrAfterCommandWords) {
  LoopbackServer svc;
  svc.Reply("GET", "/api/agent/identities", 200,
            R"({"identities":[{"id":"idn_1","email":"a@b.c","inboxId":"i","expiresAt":"x"}]})");
  TempHome home;
  std::map<std::string, std::string> env = {{"KORVANE_API_URL", svc.APIURL()}};
  RunResult after = RunKeld({"list", "--json", "--api-key", "k1"}, home.path(), env);
  RunResult before = RunKeld({"--json", "--api-key=k1", "ls"}, home.path(), env);
  EXPECT_EQ(after.status, 0) << after.err;
  EXPECT_EQ(after.out, before.out);
  EXPECT_EQ(after.out.front(), '[');
  for (const auto& req : svc.Requests()) {
    EXPECT_EQ(req.Header("Authorization"), "Bearer k1");
  }
  EXPECT_EQ(svc.Requests().size(), 2u);

  // No key anywhere: refused before any request.
  RunResult refused = RunKeld({"list"}, home.path(), env);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "✗ Not authenticated. Run: keld auth login\n");
  EXPECT_EQ(svc.Requests().size(), 2u);
  // auth status needs no key and still succeeds.
  EXPECT_EQ(RunKeld({"auth", "status"}, home.path(), env).status, 0);
}

// Standard output and status of `command` run through sh.
RunResult Capture(const std::string& command) {
  RunResult r;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) {
      r.out.append(buf, n);
    }
    int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  return r;
}

// Both programs say their version, which also heads their manual pages; the help pages stay as
// they are, without the switch.
TEST(Root, VersionOfBothProgramsAndTheirPages) {
  TempHome home;
  const std::string version(kVersion);
  RunResult r = RunKeld({"--version"}, home.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "keld " + version + "\n");
  EXPECT_EQ(r.err, "");
  for (auto args : std::vector<std::vector<std::string>>{{"--help"}, {"list", "--help"}}) {
    EXPECT_EQ(RunKeld(args, home.path()).out.find("version"), std::string::npos) << args[0];
  }
  RunResult man = RunKeld({"completion", "man"}, home.path());
  EXPECT_NE(man.out.find("\n.TH \"KELD\" \"1\" \"\" \"keld " + version + "\""), std::string::npos)
      << man.out.substr(0, 300);

  const char* dir = std::getenv("KELD_BINARY_DIR");
  const std::string sandbox = std::string(dir ? dir : ".") + "/sandbox/keld-sandbox";
  RunResult sv = Capture(sandbox + " --version");
  EXPECT_EQ(sv.status, 0);
  EXPECT_EQ(sv.out, "keld-sandbox " + version + "\n");
  EXPECT_EQ(Capture(sandbox + " --help").out.find("version"), std::string::npos);
  RunResult page = Capture(sandbox + " --manual-page");
  EXPECT_EQ(page.status, 0);
  EXPECT_NE(page.out.find("\n.TH \"KELD\\-SANDBOX\" \"1\" \"\" \"keld\\-sandbox " + version + "\""),
            std::string::npos)
      << page.out.substr(0, 300);
  // Generated from the option table: every option of the server and of deliver is described.
  for (const char* option : {"listen", "api\\-key", "seed", "auto\\-approve", "to", "subject"}) {
    EXPECT_NE(page.out.find("\\fB\\-\\-" + std::string(option) + "\\fR"), std::string::npos)
        << option;
  }
}

}  // namespace
}  // namespace keld::e2e
