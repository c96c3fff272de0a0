#include "cli/completion.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/completion_drivers.h"
#include "cli/test_tree.h"

namespace keld::cli {
namespace {

namespace fs = std::filesystem;

// Stands in for the program the scripts run for candidates: it prints its arguments, one a
// line, after some noise on standard error; "fail" makes it print a line and fail.
constexpr const char* kFakeProgram = R"(#!/bin/sh
echo "noise on stderr" >&2
if [ "$1" = fail ]; then echo half; exit 1; fi
for a in "$@"; do echo "$a"; done
)";

void WriteFile(const fs::path& path, std::string_view text, bool executable = false) {
  std::ofstream(path) << text;
  if (executable) {
    chmod(path.c_str(), 0755);
  }
}

class CompletionTest : public TreeTest {
 protected:
  CompletionTest() {
    // Neither runs anything: never offered.
    root->AddCommand("ghost", "Never offered");
    root->AddCommand("peek", "Look at a box's label").SetHandler(Recorder("run"));
    char tmpl[] = "/tmp/keld-completion-XXXXXX";
    dir_ = mkdtemp(tmpl);
    WriteFile(dir_ / "box", kFakeProgram, true);
    WriteFile(dir_ / "driver.bash", kBashDriver);
    WriteFile(dir_ / "driver.zsh", kZshDriver);
  }
  ~CompletionTest() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  static CompletionOptions Options() {
    CompletionOptions o;
    o.args = {
        {.command_path = "box put", .position = 0, .words = {}, .program_args = {"list", "-q"}},
        {.command_path = "box store close",
         .position = 0,
         .words = {"front", "back"},
         .program_args = {}},
        {.command_path = "box list", .position = 0, .words = {}, .program_args = {"fail"}},
        {.command_path = "box list", .position = 1, .words = {}, .program_args = {"items", "{0}"}},
        {.command_path = "box gone", .position = 0, .words = {"x"}, .program_args = {}},
    };
    o.forwarded_flags = {"token"};
    return o;
  }

  /// What the shell's completion offers for `line` (the cursor at its end), stderr included.
  std::string Complete(Shell shell, const std::string& line) {
    static const char* kExt[] = {"bash", "zsh", "fish"};
    const char* ext = kExt[static_cast<int>(shell)];
    WriteFile(dir_ / (std::string("script.") + ext), CompletionScript(*root, shell, Options()));
    std::string run;
    switch (shell) {
      case Shell::kBash:
        run = "bash --norc --noprofile driver.bash";
        break;
      case Shell::kZsh:
        run = "zsh -f driver.zsh";
        break;
      case Shell::kFish:
        run = "fish --no-config -c 'source script.fish; complete -C \"$LINE\"'";
        break;
    }
    std::string cmd = "cd " + SingleQuoted(dir_.string()) +
                      " && HOME=. PATH=" + SingleQuoted(dir_.string()) +
                      ":/usr/bin:/bin LINE=" + SingleQuoted(line) + " SCRIPT=./script." + ext +
                      " COMPLETE=_box " + run + " 2>&1";
    std::string printed;
    if (FILE* p = popen(cmd.c_str(), "r")) {
      char buf[4096];
      for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) {
        printed.append(buf, n);
      }
      int status = pclose(p);
      EXPECT_EQ(status, 0) << ext << " failed on " << line << ":\n" << printed;
    }
    return printed;
  }

  static bool Have(const char* shell) {
    return std::system((std::string("command -v ") + shell + " >/dev/null 2>&1").c_str()) == 0;
  }

  fs::path dir_;
};

using WordList = std::vector<std::string>;

TEST(ParseShellTest, KnownNamesOnly) {
  EXPECT_EQ(ParseShell("bash"), Shell::kBash);
  EXPECT_EQ(ParseShell("zsh"), Shell::kZsh);
  EXPECT_EQ(ParseShell("fish"), Shell::kFish);
  EXPECT_EQ(ParseShell("Bash"), std::nullopt);
  EXPECT_EQ(ParseShell("powershell"), std::nullopt);
}

// The same command lines in each shell: what the tree and the options say is offered.
TEST_F(CompletionTest, EachShellOffersWhatTheTreeAllows) {
  const WordList kRootNames = {"help", "list", "peek", "put", "store"};
  const WordList kRun = {"-q", "list"};  // the fake program echoes "list -q"
  struct Case {
    std::string line;
    WordList want;
  };
  const Case cases[] = {
      // Subcommands by name; aliases only when no name fits; commands that run nothing hidden.
      {"box ", kRootNames},
      {"box st", {"store"}},
      {"box a", {"add"}},
      {"box gh", {}},
      {"box store ", {"close", "open"}},
      {"box store c", {"close"}},
      // Options of the command and its ancestors, where a word starts with "-".
      {"box put --",
       {"--fragile", "--help", "--label", "--note", "--retries", "--timeout", "--token",
        "--verbose"}},
      {"box store -", {"--help", "--retries", "--token", "--verbose", "-h", "-v"}},
      // Fixed candidates, reached through an alias too; none past the exact argument count.
      {"box store close ", {"back", "front"}},
      {"box store shut f", {"front"}},
      {"box store close front ", {}},
      // An option's value gets nothing, and does not count as an argument.
      {"box put -t ", {}},
      {"box put --label ", {}},
      {"box put -ft ", {}},
      {"box put -t 5 ", kRun},
      {"box put -tf ", kRun},
      {"box put --label=x ", kRun},
      {"box --verbose st", {"store"}},
      // An unknown long option takes the next word as its value, as the parser does.
      {"box --bogus store ", kRootNames},
      // A program run: forwarded options, "{0}", and nothing from a failed run.
      {"box --token abc put ", {"--token=abc", "-q", "list"}},
      {"box --token=abc put ", {"--token=abc", "-q", "list"}},
      {"box put l", {"list"}},
      {"box list a1 ", {"a1", "items"}},
      {"box ls a1 ", {"a1", "items"}},
      {"box list ", {}},
      // After "--" or an unknown word every word is an argument.
      {"box -- ", {}},
      {"box zzz ", {}},
  };
  for (Shell shell : {Shell::kBash, Shell::kZsh, Shell::kFish}) {
    const char* name = shell == Shell::kBash ? "bash" : shell == Shell::kZsh ? "zsh" : "fish";
    if (!Have(name)) {
      ADD_FAILURE() << name << " is not installed (scripts/bootstrap installs it)";
      continue;
    }
    for (const Case& c : cases) {
      EXPECT_EQ(OfferedWords(Complete(shell, c.line)), c.want) << name << ": \"" << c.line << "\"";
    }
  }
}

TEST_F(CompletionTest, DescriptionsInZshAndFish) {
  // The apostrophe survives each shell's quoting; options show their value kind.
  EXPECT_EQ(Complete(Shell::kFish, "box pe"), "peek\tLook at a box's label\n");
  EXPECT_EQ(Complete(Shell::kFish, "box put --ti"), "--timeout\tTimeout in seconds [int]\n");
  EXPECT_EQ(Complete(Shell::kZsh, "box p"),
            "peek\nput\n"
            "|peek  -- Look at a box's label\n"
            "|put   -- Put an item in a box\n");
  // Candidates from a program run have no descriptions.
  EXPECT_EQ(Complete(Shell::kZsh, "box put l"), "list\n");
}

TEST_F(CompletionTest, ScriptsRegisterForTheRootName) {
  CompletionOptions none;
  EXPECT_NE(CompletionScript(*root, Shell::kBash, none).find("\ncomplete -F _box box\n"),
            std::string::npos);
  std::string zsh = CompletionScript(*root, Shell::kZsh, none);
  EXPECT_TRUE(zsh.starts_with("#compdef box\n"));
  EXPECT_NE(zsh.find("compdef _box box\n"), std::string::npos);
  EXPECT_NE(CompletionScript(*root, Shell::kFish, none).find("\ncomplete -c box -f -a "),
            std::string::npos);
  // A name that is no shell identifier still gives valid function names.
  Command dashed("my-tool", "A tool");
  std::string bash = CompletionScript(dashed, Shell::kBash, none);
  EXPECT_NE(bash.find("\n_my_tool() {\n"), std::string::npos);
  EXPECT_NE(bash.find("\ncomplete -F _my_tool my-tool\n"), std::string::npos);
}

}  // namespace
}  // namespace keld::cli
