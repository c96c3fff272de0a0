// The command tree as a user meets it: help pages, unknown words, option errors, exit statuses.
#include <gtest/gtest.h>

#include "e2e/harness.h"

namespace keld::e2e {
namespace {

TEST(Root, HelpPagesExitZero) {
  TempHome home;
  for (auto args : std::vector<std::vector<std::string>>{{}, {"--help"}, {"-h"}, {"--json", "--help"}}) {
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
  RunResult no_color_env = RunInTerminal({"config", "get", "nope"}, home.path(), {{"NO_COLOR", "1"}});
  EXPECT_EQ(no_color_env.out.find("\x1b["), std::string::npos) << no_color_env.out;
}

}  // namespace
}  // namespace keld::e2e
