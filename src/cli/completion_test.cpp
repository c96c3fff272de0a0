#include "cli/completion.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/completion_drivers.h"
#include "cli/test_tree.h"

namespace keld::cli {
namespace {

namespace fs = std::filesystem;

using WordList = std::vector<std::string>;

// The box tree with its completers (AddCompletionTree) and "__complete".
class CompleteTest : public TreeTest {
 protected:
  CompleteTest() {
    AddCompletionTree(*root);
    root->AddCompleteCommand();
  }

  /// The words of `line` after the program name, split at blanks; a line ending in a blank
  /// completes an empty word.
  static WordList Words(const std::string& line) {
    WordList words;
    std::istringstream in(line);
    for (std::string w; in >> w;) {
      words.push_back(w);
    }
    if (line.ends_with(' ')) {
      words.emplace_back();
    }
    words.erase(words.begin());
    return words;
  }

  /// The candidate words for `line`, sorted.
  WordList Offered(const std::string& line) {
    WordList words;
    for (const Candidate& c : Complete(*root, Words(line))) {
      words.push_back(c.word);
    }
    std::sort(words.begin(), words.end());
    return words;
  }
};

struct Case {
  std::string line;
  WordList want;
};

const WordList kRootNames = {"help", "list", "peek", "put", "store"};
const WordList kItems = {"-q", "list"};  // put's completer without --token

// What the tree, its options and its completers offer; the same in every shell.
const Case kCases[] = {
    // Subcommands by name; aliases only when no name fits; commands that run nothing, and
    // "__complete", hidden.
    {"box ", kRootNames},
    {"box st", {"store"}},
    {"box a", {"add"}},
    {"box gh", {}},
    {"box _", {}},
    {"box store ", {"close", "open"}},
    {"box store c", {"close"}},
    // Options of the command and its ancestors, where a word starts with "-".
    {"box put --",
     {"--fragile", "--help", "--label", "--note", "--retries", "--timeout", "--token",
      "--verbose"}},
    {"box store -", {"--help", "--retries", "--token", "--verbose", "-h", "-v"}},
    // An argument's completer, reached through an alias too; none past the exact argument count.
    {"box store close ", {"back", "front"}},
    {"box store shut f", {"front"}},
    {"box store close front ", {}},
    // An option's value gets its completer's candidates (none for most), and does not count as
    // an argument.
    {"box put -t ", {}},
    {"box put --label ", {}},
    {"box put -ft ", {}},
    {"box put item --label ", {}},
    {"box put --note ", {"later", "urgent"}},
    {"box put -n u", {"urgent"}},
    {"box put -t 5 ", kItems},
    {"box put -tf ", kItems},
    {"box put -t x ", kItems},
    {"box put --label=x ", kItems},
    {"box --verbose st", {"store"}},
    // An unknown long option takes the next word as its value, as the parser does; a lone
    // unknown letter too, while one in a group ends the group.
    {"box --bogus store ", kRootNames},
    {"box --bogus=1 st", {"store"}},
    {"box -x store ", kRootNames},
    {"box -vx st", {"store"}},
    // Completers see the options and the arguments before.
    {"box --token abc put ", {"--token=abc", "-q", "list"}},
    {"box --token=abc put ", {"--token=abc", "-q", "list"}},
    {"box put l", {"list"}},
    {"box list a1 ", {"a1", "items"}},
    {"box ls a1 ", {"a1", "items"}},
    {"box list ", {}},
    // After "--" or an unknown word every word is an argument.
    {"box -- ", {}},
    {"box zzz ", {}},
    {"box help ", {}},
};

TEST(ParseShellTest, KnownNamesOnly) {
  EXPECT_EQ(ParseShell("bash"), Shell::kBash);
  EXPECT_EQ(ParseShell("zsh"), Shell::kZsh);
  EXPECT_EQ(ParseShell("fish"), Shell::kFish);
  EXPECT_EQ(ParseShell("Bash"), std::nullopt);
  EXPECT_EQ(ParseShell("powershell"), std::nullopt);
}

TEST_F(CompleteTest, CandidatesForEachCommandLine) {
  for (const Case& c : kCases) {
    EXPECT_EQ(Offered(c.line), c.want) << "\"" << c.line << "\"";
  }
  EXPECT_EQ(Complete(*root, {}), std::vector<Candidate>{});
}

TEST_F(CompleteTest, DescriptionsAndOptionValues) {
  const struct {
    WordList words;
    std::vector<Candidate> want;
  } cases[] = {
      {{"pe"}, {{"peek", "Look at a box's label"}}},
      {{"put", "--ti"}, {{"--timeout", "Timeout in seconds [int]"}}},
      {{"store", "-v"}, {{"-v", "Verbose output"}}},
      // Candidates of completers have none; "--name=" keeps its spelling.
      {{"put", "--note=u"}, {{"--note=urgent", ""}}},
      {{"put", "--label="}, {}},
      {{"put", "--token", "t", "l"}, {{"list", ""}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Complete(*root, c.words), c.want) << ::testing::PrintToString(c.words);
  }
  // The options hold what the words gave them.
  Complete(*root, {"--token", "abc", "put", "-t", "7", ""});
  EXPECT_EQ(*token, "abc");
  EXPECT_EQ(*timeout, 7);
}

TEST_F(CompleteTest, TheHiddenCommandPrintsCandidates) {
  // Its words are a command line, never its own options: "--help" is the root's.
  ASSERT_TRUE(root->Execute({"__complete", "--help", "p"}));
  ASSERT_TRUE(root->Execute({"__complete", "put", "--ti"}));
  ASSERT_TRUE(root->Execute({"__complete", "put", "--note", ""}));
  EXPECT_EQ(out.str(),
            "peek\tLook at a box's label\nput\tPut an item in a box\n"
            "--timeout\tTimeout in seconds [int]\n"
            "urgent\nlater\n");
  EXPECT_EQ(err.str(), "");
  // On no help page and in no suggestion.
  EXPECT_EQ(root->HelpPage().find("__complete"), std::string::npos);
  EXPECT_EQ(root->SuggestionsFor("__complet"), WordList{});
}

// The scripts in real shells, running the box tree as a program (cli_completion_box).
class ShellTest : public ::testing::Test {
 protected:
  ShellTest() {
    char tmpl[] = "/tmp/keld-completion-XXXXXX";
    dir_ = mkdtemp(tmpl);
    const char* build = std::getenv("KELD_BINARY_DIR");
    fs::path box = fs::path(build ? build : ".") / "src/cli/cli_completion_box";
    fs::create_symlink(fs::absolute(box), dir_ / "box");
    std::ofstream(dir_ / "driver.bash") << kBashDriver;
    std::ofstream(dir_ / "driver.zsh") << kZshDriver;
    Command tree("box", "Box keeps things");
    for (Shell shell : {Shell::kBash, Shell::kZsh, Shell::kFish}) {
      std::ofstream(dir_ / (std::string("script.") + Ext(shell))) << CompletionScript(tree, shell);
    }
  }
  ~ShellTest() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  static const char* Ext(Shell shell) {
    static const char* kExt[] = {"bash", "zsh", "fish"};
    return kExt[static_cast<int>(shell)];
  }

  /// What the shell's completion offers for `line` (the cursor at its end), stderr included.
  std::string Complete(Shell shell, const std::string& line) {
    const char* ext = Ext(shell);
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

TEST_F(ShellTest, EachShellOffersWhatTheProgramSays) {
  for (Shell shell : {Shell::kBash, Shell::kZsh, Shell::kFish}) {
    const char* name = Ext(shell);
    if (!Have(name)) {
      ADD_FAILURE() << name << " is not installed (scripts/bootstrap installs it)";
      continue;
    }
    for (const Case& c : kCases) {
      EXPECT_EQ(OfferedWords(Complete(shell, c.line)), c.want) << name << ": \"" << c.line << "\"";
    }
  }
}

TEST_F(ShellTest, DescriptionsInZshAndFish) {
  // The apostrophe survives each shell's quoting; options show their value kind.
  EXPECT_EQ(Complete(Shell::kFish, "box pe"), "peek\tLook at a box's label\n");
  EXPECT_EQ(Complete(Shell::kFish, "box put --ti"), "--timeout\tTimeout in seconds [int]\n");
  EXPECT_EQ(Complete(Shell::kZsh, "box p"),
            "peek\nput\n"
            "|peek  -- Look at a box's label\n"
            "|put   -- Put an item in a box\n");
  // Candidates of completers have no descriptions.
  EXPECT_EQ(Complete(Shell::kZsh, "box put l"), "list\n");
}

TEST_F(ShellTest, BashKeepsWordsItSplitAtColonsAndEquals) {
  // bash splits "--token=a:b" into five words; the program gets it whole, and bash gets back
  // only what follows the part it already has.
  EXPECT_EQ(Complete(Shell::kBash, "box --token=a:b put --token=a:"), "");
  EXPECT_EQ(Complete(Shell::kBash, "box --token=a:b put l"), "list\n");
  EXPECT_EQ(OfferedWords(Complete(Shell::kBash, "box --token=a:b put ")),
            (WordList{"--token=a:b", "-q", "list"}));
}

TEST(CompletionScriptTest, ScriptsRegisterForTheRootName) {
  Command root("box", "A tool");
  EXPECT_NE(CompletionScript(root, Shell::kBash).find("\ncomplete -F _box box\n"),
            std::string::npos);
  std::string zsh = CompletionScript(root, Shell::kZsh);
  EXPECT_TRUE(zsh.starts_with("#compdef box\n"));
  EXPECT_NE(zsh.find("compdef _box box\n"), std::string::npos);
  EXPECT_NE(CompletionScript(root, Shell::kFish).find("\ncomplete -c box -f -a "),
            std::string::npos);
  // A name that is no shell identifier still gives valid function names.
  Command dashed("my-tool", "A tool");
  std::string bash = CompletionScript(dashed, Shell::kBash);
  EXPECT_NE(bash.find("\n_my_tool() {\n"), std::string::npos);
  EXPECT_NE(bash.find("\ncomplete -F _my_tool my-tool\n"), std::string::npos);
}

}  // namespace
}  // namespace keld::cli
