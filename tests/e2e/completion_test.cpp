// keld completion: the scripts in real bash, zsh and fish, identity IDs from the service, and
// the manual page as man renders it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "cli/completion_drivers.h"
#include "e2e/harness.h"

namespace keld::e2e {
namespace {

namespace fs = std::filesystem;
using cli::kBashDriver;
using cli::kZshDriver;
using cli::OfferedWords;
using cli::SingleQuoted;

// Runs the completion scripts that keld prints inside real bash, zsh and fish, with a loopback
// server answering the identity and message lookups. SetUp saves each script and the bash and zsh
// drivers in a temporary home. Complete then builds the environment and shell command for one
// typed line, Shell runs it, and OfferedWords turns the output into a list to compare. The server
// records requests across a whole test, so the tests inspect them after their loops. The last two
// tests need no service and check keld's own messages and the rendered manual page.
constexpr const char* kIdentities =
    R"({"identities": [{"id": "idn_alpha", "email": "a@example.com"},
                       {"id": "idn_beta", "email": "b@example.com"}]})";
constexpr const char* kMessages = R"({"messages": [{"id": "msg_1"}, {"id": "msg_2"}]})";

/// Runs `command` through sh in `dir` with exactly `env`; standard output and error together.
std::string Shell(const std::string& dir, const std::map<std::string, std::string>& env,
                  const std::string& command) {
  // env -i empties the environment, so a key or URL set on the developer's machine cannot reach
  // keld. It also means the caller must supply PATH, which env uses to find the command.
  std::string line = "cd " + SingleQuoted(dir) + " && env -i";
  for (const auto& [k, v] : env) {
    // Only the value is quoted for sh; the name goes in as it is and must be a plain identifier.
    line += " " + k + "=" + SingleQuoted(v);
  }
  line += " " + command + " 2>&1";
  std::string out;
  if (FILE* p = popen(line.c_str(), "r")) {
    char buf[4096];
    // Reads until fread returns 0, so the child's output is drained before pclose waits for it to
    // exit.
    for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) {
      out.append(buf, n);
    }
    // A non-zero exit fails the test but does not stop it; the caller still gets the output.
    EXPECT_EQ(pclose(p), 0) << command << ":\n" << out;
  }
  return out;
}

const char* const kShells[] = {"bash", "zsh", "fish"};

/// A temporary home holding the three scripts as keld writes them, and the drivers.
class CompletionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    svc_.Reply("GET", "/api/agent/identities", 200, kIdentities);
    svc_.Reply("GET", R"(/api/agent/identities/idn_alpha/messages)", 200, kMessages);
    // This identity is absent from kIdentities. Its 500 lets a test check that a failed message
    // lookup offers no words.
    svc_.Reply("GET", R"(/api/agent/identities/idn_broken/messages)", 500, R"({"error": "boom"})");
    for (const char* shell : kShells) {
      RunResult r = RunKeld({"completion", shell}, home_.path());
      // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against a
      // missing script.
      ASSERT_EQ(r.status, 0) << shell << ": " << r.err;
      ASSERT_EQ(r.err, "");
      // The unnamed stream closes at the end of the statement, so the script is complete on disk
      // before a shell sources it.
      std::ofstream(home_.path() + "/script." + shell) << r.out;
    }
    std::ofstream(home_.path() + "/driver.bash") << kBashDriver;
    std::ofstream(home_.path() + "/driver.zsh") << kZshDriver;
  }

  /// The service as the environment names it.
  std::map<std::string, std::string> Service() const {
    return {{"KORVANE_API_URL", svc_.APIURL()}, {"KORVANE_API_KEY", "kv_test"}};
  }

  /// What `shell` offers for `line`, with keld on the PATH and `env` added.
  std::string Complete(const std::string& shell, const std::string& line,
                       const std::map<std::string, std::string>& env) {
    // The caller's variables go in first, so the assignments below win over entries of the same
    // name.
    std::map<std::string, std::string> all = env;
    all["HOME"] = home_.path();
    // The directory of the keld under test comes first, ahead of any installed copy. The path must
    // be absolute because Shell changes to the temporary home before running.
    all["PATH"] = fs::absolute(KeldPath()).parent_path().string() + ":/usr/bin:/bin";
    all["LINE"] = line;
    all["SCRIPT"] = home_.path() + "/script." + shell;
    all["COMPLETE"] = "_keld";
    // Shell starts from an empty environment, so sanitizer settings have to be carried over by
    // hand.
    for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
      if (const char* v = std::getenv(keep)) {
        all[keep] = v;
      }
    }
    // The options keep user startup files out of the result. Driver names are relative to the home
    // that Shell enters. For fish, the single quotes stop sh from expanding $SCRIPT and $LINE;
    // fish expands them itself, and the double quotes keep a line with spaces as one argument.
    std::string run = shell == "bash" ? "bash --norc --noprofile driver.bash"
                      : shell == "zsh"
                          ? "zsh -f driver.zsh"
                          : "fish --no-config -c 'source $SCRIPT; complete -C \"$LINE\"'";
    return Shell(home_.path(), all, run);
  }

  // GoogleTest builds a new fixture for each test, so the recorded requests start empty every
  // time.
  LoopbackServer svc_;
  TempHome home_;
};

TEST_F(CompletionTest, CommandLinesInEachShell) {
  using Words = std::vector<std::string>;
  const Words kIDs = {"idn_alpha", "idn_beta"};
  struct Case {
    std::string line;
    Words want;
  };
  // A trailing space matters: "keld con" completes the word being typed, while "keld config " asks
  // for the next one. In "keld extend --ttl 30 " the 30 belongs to the option, so the identity is
  // still to come and both IDs are offered.
  const Case cases[] = {
      {"keld con", {"config"}},
      {"keld config ", {"get", "list", "set", "unset"}},
      {"keld r", {"rm"}},
      {"keld mc", {"mcp"}},
      {"keld completion ", {"bash", "fish", "zsh"}},
      {"keld wait --t", {"--timeout"}},
      {"keld create --persona --ttl ", {}},
      // Identity IDs for every command that takes one, through aliases and after options.
      {"keld get ", kIDs},
      {"keld delete ", kIDs},
      {"keld rm idn_b", {"idn_beta"}},
      {"keld extend --ttl 30 ", kIDs},
      {"keld messages ", kIDs},
      {"keld message ", kIDs},
      {"keld wait -t 5 ", kIDs},
      {"keld verify --json idn_a", {"idn_alpha"}},
      // The message ID of an identity's inbox.
      {"keld message idn_alpha ", {"msg_1", "msg_2"}},
      {"keld message idn_broken ", {}},
      // Nothing past the arguments a command takes, nothing for commands without IDs.
      {"keld get idn_alpha ", {}},
      {"keld list ", {}},
      {"keld mcp ", {}},
  };
  for (const char* shell : kShells) {
    for (const Case& c : cases) {
      EXPECT_EQ(OfferedWords(Complete(shell, c.line, Service())), c.want)
          << shell << ": \"" << c.line << "\"";
    }
  }
  // Pressing Tab must not change anything on the service, so every recorded request has to be a
  // GET.
  for (const SeenRequest& r : svc_.Requests()) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.Header("Authorization"), "Bearer kv_test");
  }
}

TEST_F(CompletionTest, TheKeyAndURLOnTheCommandLineAreUsed) {
  // No key or URL in the environment or the file: only what the user typed.
  const std::string line = "keld --api-url=" + svc_.APIURL() + " --api-key kv_typed get ";
  for (const char* shell : kShells) {
    EXPECT_EQ(OfferedWords(Complete(shell, line, {})),
              (std::vector<std::string>{"idn_alpha", "idn_beta"}))
        << shell;
  }
  std::vector<SeenRequest> seen = svc_.Requests();
  // One request per shell: a script that asked the service twice for one completion would fail
  // here.
  ASSERT_EQ(seen.size(), 3u);
  for (const SeenRequest& r : seen) {
    EXPECT_EQ(r.path, "/api/agent/identities");
    EXPECT_EQ(r.Header("Authorization"), "Bearer kv_typed");
  }
}

TEST_F(CompletionTest, SilentWithoutAKeyOrService) {
  for (const char* shell : kShells) {
    // No key anywhere: keld says "Not authenticated" on stderr; the shell shows nothing.
    EXPECT_EQ(Complete(shell, "keld get ", {{"KORVANE_API_URL", svc_.APIURL()}}), "") << shell;
    // The service refuses.
    EXPECT_EQ(Complete(shell, "keld get ",
                       {{"KORVANE_API_URL", svc_.URL("/nowhere")}, {"KORVANE_API_KEY", "k"}}),
              "")
        << shell;
  }
  // With a key missing, keld must not contact the service at all. Only the second call's URL
  // starts with /nowhere, so any other path would come from the run without a key; rfind at
  // position 0 is a prefix test.
  for (const SeenRequest& r : svc_.Requests()) {
    EXPECT_EQ(r.path.rfind("/nowhere", 0), 0u) << r.path;
  }
}

TEST(CompletionCommand, NeedsNoKeyAndNamesTheShells) {
  TempHome home;
  RunResult help = RunKeld({"completion"}, home.path());
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage:\n  keld completion [bash|zsh|fish] [flags]\n"), std::string::npos)
      << help.out;
  RunResult root = RunKeld({"--help"}, home.path());
  EXPECT_NE(root.out.find("\n  completion  Generate the autocompletion script for the specified "
                          "shell\n"),
            std::string::npos)
      << root.out;

  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case errors[] = {
      {{"completion", "tcsh"}, "✗ unsupported shell \"tcsh\": choose bash, zsh or fish\n"},
      {{"completion", "bash", "zsh"}, "✗ accepts 1 arg(s), received 2\n"},
  };
  for (const Case& c : errors) {
    RunResult r = RunKeld(c.args, home.path());
    EXPECT_EQ(r.status, 1);
    // Errors leave standard output empty, so redirecting it to a script file does not put the
    // message in the script.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(ManualPage, RendersWithoutWarnings) {
  TempHome home;
  RunResult r = RunKeld({"completion", "man"}, home.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string page = home.path() + "/keld.1";
  std::ofstream(page) << r.out;
  std::string warnings = Shell(home.path(), {{"PATH", "/usr/bin:/bin"}, {"MANWIDTH", "80"}},
                               "man --warnings -l keld.1 >/dev/null");
  EXPECT_EQ(warnings, "");
  std::string text =
      Shell(home.path(), {{"PATH", "/usr/bin:/bin"}, {"MANWIDTH", "80"}}, "man -l keld.1");
  // These are searched for as plain substrings of the rendered text. MANWIDTH fixes the line width
  // at 80, so where lines wrap does not depend on the terminal, but a phrase broken across two
  // lines would not be found.
  for (const char* want :
       {"keld - CLI for KORVANE AI Agent Identities", "wait for incoming emails",
        "--api-key string", "-q, --quiet", "keld auth login [flags]",
        "keld config set <key> <value> [flags]", "keld wait <identity-id> [flags]",
        "-t, --timeout int", "Timeout in seconds (default 30)", "Alias: rm", "EXIT STATUS",
        "ENVIRONMENT", "KORVANE_API_KEY", "KORVANE_DEFAULT_GENDER", "KELD_TUI", "NO_COLOR",
        "SSL_CERT_FILE", "FILES", "~/.config/keld/config.json"}) {
    EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
  }
}

}  // namespace
}  // namespace keld::e2e
