/*
 * Runs argument lists through Execute on small command trees and checks what comes back: the
 * Status and its error text, the printed output, and the values and Changed state of options. The
 * TreeTest cases share a fixture whose hook and recording handlers log to `events`, so such a
 * command leaves a hook line and then a handler line. Each table runs its rows on one tree and
 * clears the log between them, while option values must return to their defaults on each Execute.
 */
#include "cli/command.h"

#include <gtest/gtest.h>

#include <sstream>

#include "cli/test_tree.h"

namespace keld::cli {
namespace {

using Args = std::vector<std::string>;

// Brackets each word so that spaces and empty words stay visible in a failure message: {"a b", ""}
// becomes "[a b][]".
std::string Join(const Args& args) {
  std::string s;
  for (const auto& a : args) {
    s += "[" + a + "]";
  }
  return s;
}

// Option values live in the tree, not in the row, so a row that expects kDefaults after one that
// set an option also proves that Execute resets them.
TEST_F(TreeTest, ParsesOptionsInEverySyntax) {
  struct Case {
    Args args;
    std::string ran;  // the handler's log line
    // Compared with Values(), which spells out seven values at once, so a row also fails when an
    // option it does not mention has changed.
    std::string values;
  };
  // A group of short letters is read from left to right until one takes a value, which then gets
  // the rest of the word. "-fvt9" turns on f and v and gives t the 9; "-fvt" has nothing left, so
  // t takes the next word. With "-vf=false" only f, the letter before "=", is switched off.
  const Case cases[] = {
      {{"put", "x"}, "run box put x", kDefaults},
      // Global options before the command word, after it, and after the arguments.
      {{"--verbose", "put", "x"}, "run box put x", "v=1 token= retries=3 t=30 label= f=0 note="},
      {{"put", "--verbose", "x"}, "run box put x", "v=1 token= retries=3 t=30 label= f=0 note="},
      {{"put", "x", "-v"}, "run box put x", "v=1 token= retries=3 t=30 label= f=0 note="},
      // A valued option before the command word must not take the command word's place.
      {{"--token", "abc", "put", "x"},
       "run box put x",
       "v=0 token=abc retries=3 t=30 label= f=0 note="},
      {{"--token=abc", "put", "x"},
       "run box put x",
       "v=0 token=abc retries=3 t=30 label= f=0 note="},
      {{"--retries", "7", "store", "close", "m"},
       "run box store close m",
       "v=0 token= retries=7 t=30 label= f=0 note="},
      // The forms of a valued option.
      {{"put", "--timeout", "45", "x"},
       "run box put x",
       "v=0 token= retries=3 t=45 label= f=0 note="},
      {{"put", "--timeout=45", "x"}, "run box put x", "v=0 token= retries=3 t=45 label= f=0 note="},
      {{"put", "-t", "45", "x"}, "run box put x", "v=0 token= retries=3 t=45 label= f=0 note="},
      {{"put", "-t45", "x"}, "run box put x", "v=0 token= retries=3 t=45 label= f=0 note="},
      {{"put", "-t=45", "x"}, "run box put x", "v=0 token= retries=3 t=45 label= f=0 note="},
      {{"put", "-t", "-5", "x"}, "run box put x", "v=0 token= retries=3 t=-5 label= f=0 note="},
      {{"put", "--timeout=+5", "x"}, "run box put x", "v=0 token= retries=3 t=5 label= f=0 note="},
      {{"put", "x", "--label", "a b"},
       "run box put x",
       "v=0 token= retries=3 t=30 label=a b f=0 note="},
      {{"put", "x", "--label", "--verbose"},
       "run box put x",
       "v=0 token= retries=3 t=30 label=--verbose f=0 note="},
      {{"put", "x", "--label="}, "run box put x", kDefaults},
      {{"put", "x", "--label=k=v"},
       "run box put x",
       "v=0 token= retries=3 t=30 label=k=v f=0 note="},
      {{"put", "-nhi", "x"}, "run box put x", "v=0 token= retries=3 t=30 label= f=0 note=hi"},
      // Combined short forms; the last one may take a value.
      {{"put", "-vf", "x"}, "run box put x", "v=1 token= retries=3 t=30 label= f=1 note="},
      {{"put", "-fvt", "9", "x"}, "run box put x", "v=1 token= retries=3 t=9 label= f=1 note="},
      {{"put", "-fvt9", "x"}, "run box put x", "v=1 token= retries=3 t=9 label= f=1 note="},
      {{"-vf", "put", "x"}, "run box put x", "v=1 token= retries=3 t=30 label= f=1 note="},
      // A subcommand's option before its word: its value is skipped while finding the command.
      {{"-t", "45", "put", "x"}, "run box put x", "v=0 token= retries=3 t=45 label= f=0 note="},
      // A switch takes a value only after "=".
      {{"put", "--fragile", "false"},
       "run box put false",
       "v=0 token= retries=3 t=30 label= f=1 note="},
      {{"put", "--fragile=false", "x"}, "run box put x", kDefaults},
      {{"put", "--fragile=True", "x"},
       "run box put x",
       "v=0 token= retries=3 t=30 label= f=1 note="},
      {{"put", "-f=0", "x"}, "run box put x", kDefaults},
      {{"put", "-vf=false", "x"}, "run box put x", "v=1 token= retries=3 t=30 label= f=0 note="},
      // "--" ends the options; a lone "-" is an argument.
      {{"put", "--", "-v"}, "run box put -v", kDefaults},
      {{"list", "a", "--", "--verbose", "-t", "--"}, "run box list a,--verbose,-t,--", kDefaults},
      {{"list", "-"}, "run box list -", kDefaults},
      // The last of repeated options wins.
      {{"put", "x", "-t", "1", "--timeout", "2"},
       "run box put x",
       "v=0 token= retries=3 t=2 label= f=0 note="},
  };
  for (const auto& c : cases) {
    // The log is shared by all rows; without this the size test below would count the runs of
    // earlier rows.
    events.clear();
    Status st = root->Execute(c.args);
    ASSERT_TRUE(st.has_value()) << Join(c.args) << ": " << st.error().text();
    // One line from the hook and one from the handler. ASSERT stops the test here, since events[1]
    // would be out of range with fewer.
    ASSERT_EQ(events.size(), 2u) << Join(c.args);
    EXPECT_EQ(events[1], c.ran) << Join(c.args);
    EXPECT_EQ(Values(), c.values) << Join(c.args);
  }
  EXPECT_EQ(out.str(), "");
}

// A parse error must come back through the Status alone: no hook, no handler, and nothing written
// to either stream.
TEST_F(TreeTest, ReportsParseErrorsExactly) {
  struct Case {
    Args args;
    std::string error;
  };
  // The shorthand errors quote what is left of the group when the bad letter is met: in "-vx" the
  // v is already used up, leaving "-x", while "-xv" fails at once and is quoted whole. An "="
  // after a short option is dropped only when text follows it: "-t=45" means 45, but "-t=" gives
  // the value "=". The value of "--timeout=" is empty.
  const Case cases[] = {
      {{"put", "x", "--bogus"}, "unknown flag: --bogus"},
      {{"put", "x", "--bogus=1"}, "unknown flag: --bogus"},
      {{"list", "--timeout", "3"}, "unknown flag: --timeout"},  // local to put
      {{"put", "x", "-x"}, "unknown shorthand flag: 'x' in -x"},
      {{"put", "x", "-vx"}, "unknown shorthand flag: 'x' in -x"},
      {{"put", "x", "-xv"}, "unknown shorthand flag: 'x' in -xv"},
      {{"put", "x", "--timeout"}, "flag needs an argument: --timeout"},
      {{"put", "x", "--label"}, "flag needs an argument: --label"},
      {{"put", "x", "-n"}, "flag needs an argument: 'n' in -n"},
      {{"put", "x", "-vn"}, "flag needs an argument: 'n' in -n"},
      {{"put", "x", "-t", "abc"},
       "invalid argument \"abc\" for \"-t, --timeout\" flag: not an integer"},
      {{"put", "x", "-t="}, "invalid argument \"=\" for \"-t, --timeout\" flag: not an integer"},
      {{"put", "x", "--timeout="},
       "invalid argument \"\" for \"-t, --timeout\" flag: not an integer"},
      {{"put", "x", "-t", "99999999999999999999"},
       "invalid argument \"99999999999999999999\" for \"-t, --timeout\" flag: integer out of "
       "range"},
      {{"put", "x", "--retries=1.5"},
       "invalid argument \"1.5\" for \"--retries\" flag: not an integer"},
      {{"put", "x", "--fragile=yes"},
       "invalid argument \"yes\" for \"-f, --fragile\" flag: not a boolean (use true or false)"},
      {{"put", "x", "---t"}, "bad flag syntax: ---t"},
      {{"put", "x", "--=t"}, "bad flag syntax: --=t"},
      // The first error wins, even over a later -h.
      {{"put", "--bogus", "-h"}, "unknown flag: --bogus"},
  };
  for (const auto& c : cases) {
    events.clear();
    Status st = root->Execute(c.args);
    ASSERT_FALSE(st.has_value()) << Join(c.args);
    EXPECT_EQ(st.error().text(), c.error) << Join(c.args);
    EXPECT_TRUE(events.empty()) << Join(c.args);
  }
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(err.str(), "");
}

// An alias only helps to find the command: the log shows the command's own name, so "store shut m"
// is recorded as "box store close m".
TEST_F(TreeTest, FindsCommandsByNameAndAlias) {
  struct Case {
    Args args;
    std::string ran;
  };
  const Case cases[] = {
      {{"add", "x"}, "run box put x"},
      {{"ls"}, "run box list"},
      {{"list", "put", "store"}, "run box list put,store"},  // words after a leaf are arguments
      {{"store", "shut", "m"}, "run box store close m"},
      {{"store", "open", "a", "b"}, "run box store open a,b"},  // any count: surplus is fine
      {{"-v", "store", "-v", "open"}, "run box store open"},
  };
  for (const auto& c : cases) {
    events.clear();
    ASSERT_TRUE(root->Execute(c.args).has_value()) << Join(c.args);
    // The hook logs the same path and arguments as the handler. Dropping the three letters of
    // "run" from "run box put x" and putting "hook" in front gives "hook box put x".
    EXPECT_EQ(events, (std::vector<std::string>{"hook" + c.ran.substr(3), c.ran})) << Join(c.args);
  }
}

TEST_F(TreeTest, UnknownCommandAfterRootSuggestsNames) {
  struct Case {
    Args args;
    std::string error;
  };
  // The rows fit two ways for a name to qualify: at most two edits from the typed word, ignoring
  // case, or beginning with it. "lst" is one edit from "list" and two from "put", so both appear,
  // with put first although list is closer. "lsit" is three edits from "put", so only "list" is
  // left.
  const Case cases[] = {
      {{"lst"}, "unknown command \"lst\" for \"box\"\n\nDid you mean this?\n\tput\n\tlist\n"},
      {{"lsit"}, "unknown command \"lsit\" for \"box\"\n\nDid you mean this?\n\tlist\n"},
      {{"LIST"}, "unknown command \"LIST\" for \"box\"\n\nDid you mean this?\n\tlist\n"},
      // A prefix, though four edits away.
      {{"s"}, "unknown command \"s\" for \"box\"\n\nDid you mean this?\n\tstore\n"},
      // Several, in the order the commands were added.
      {{"st"},
       "unknown command \"st\" for \"box\"\n\nDid you mean this?\n\tstore\n\tput\n\tlist\n"},
      {{"xyz"}, "unknown command \"xyz\" for \"box\""},
      // "help" is never suggested.
      {{"hlp"}, "unknown command \"hlp\" for \"box\""},
      // The word is the first one that is not an option or an option's value.
      {{"--verbose", "lis", "x"},
       "unknown command \"lis\" for \"box\"\n\nDid you mean this?\n\tlist\n"},
      {{"-t", "lst"}, "unknown shorthand flag: 't' in -t"},  // -t belongs to put only
      {{"a\tb"}, "unknown command \"a\\tb\" for \"box\""},
  };
  for (const auto& c : cases) {
    events.clear();
    Status st = root->Execute(c.args);
    ASSERT_FALSE(st.has_value()) << Join(c.args);
    EXPECT_EQ(st.error().text(), c.error) << Join(c.args);
    EXPECT_TRUE(events.empty());
  }
  EXPECT_EQ(out.str(), "");
}

// Showing help counts as success: the Status holds no error and the page goes to `out`, not `err`.
TEST_F(TreeTest, PrintsHelpInsteadOfRunning) {
  struct Case {
    Args args;
    const Command* shown;
  };
  // In {"--", "lst"} the word after "--" is not looked up as a command, so the root shows its
  // help, whereas a bare "lst" is an unknown command. In "--help store shut" the command is still
  // found first, so the page is that of close.
  const Case cases[] = {
      {{}, root.get()},
      {{"--token", "lst"}, root.get()},  // "lst" is the option's value, not a command
      {{"--", "lst"}, root.get()},
      {{"store"}, store},
      {{"store", "bogus", "words"}, store},  // unknown word below a group: its help, no error
      {{"store", "-v"}, store},
      {{"put", "-h"}, put},  // before the argument count is checked
      {{"-h", "put"}, put},
      {{"put", "x", "--help"}, put},
      {{"add", "x", "-vh"}, put},
      {{"put", "--help=true"}, put},
      {{"--help", "store", "shut"}, close},
      {{"store", "-h"}, store},
      {{"-h"}, root.get()},
  };
  for (const auto& c : cases) {
    out.str("");
    events.clear();
    Status st = root->Execute(c.args);
    ASSERT_TRUE(st.has_value()) << Join(c.args) << ": " << st.error().text();
    EXPECT_EQ(out.str(), c.shown->HelpPage()) << Join(c.args);
    EXPECT_TRUE(events.empty()) << Join(c.args);  // neither hook nor handler
  }
  EXPECT_EQ(err.str(), "");
}

TEST_F(TreeTest, HelpSwitchOffOrAfterDashesRuns) {
  ASSERT_TRUE(root->Execute({"put", "--help=false", "x"}).has_value());
  ASSERT_TRUE(root->Execute({"put", "--", "-h"}).has_value());
  // The log is not cleared between the two runs, so it holds the hook and handler lines of both,
  // in order.
  EXPECT_EQ(events, (std::vector<std::string>{"hook box put x", "run box put x", "hook box put -h",
                                              "run box put -h"}));
  EXPECT_EQ(out.str(), "");
}

// --version belongs to the root alone and appears on no help page.
TEST_F(TreeTest, VersionSwitchOnTheRootOnly) {
  // The option exists only while a version is set, so this has to come before the runs; the end of
  // the test takes it away again.
  root->SetVersion("2.0.1");
  struct Case {
    Args args;
    std::string out;    // what was printed, when it succeeds
    std::string error;  // the error, when it fails
  };
  // A row with neither text nor error stands for the root's help page, filled in when the output
  // is compared. Help wins when both switches are given. "--version=true" is refused, although
  // "--help=true" is accepted.
  const Case cases[] = {
      {{"--version"}, "box 2.0.1\n", ""},
      {{"--version", "-v"}, "box 2.0.1\n", ""},
      {{"--token", "t", "--version"}, "box 2.0.1\n", ""},
      // A switch: "put" is no value of it but a command word, and put has no such option.
      {{"--version", "put", "x"}, "", "unknown flag: --version"},
      {{"--version", "--help"}, root->HelpPage(), ""},
      {{"--token", "--version"}, "", ""},  // the option's value: root help, checked below
      {{"put", "x", "--version"}, "", "unknown flag: --version"},
      {{"store", "--version"}, "", "unknown flag: --version"},
      {{"--version=true"}, "", "unknown flag: --version"},
      {{"--", "--version"}, "", ""},
  };
  for (const auto& c : cases) {
    out.str("");
    events.clear();
    Status st = root->Execute(c.args);
    if (!c.error.empty()) {
      ASSERT_FALSE(st.has_value()) << Join(c.args);
      EXPECT_EQ(st.error().text(), c.error) << Join(c.args);
      continue;
    }
    ASSERT_TRUE(st.has_value()) << Join(c.args) << ": " << st.error().text();
    EXPECT_EQ(out.str(), c.out.empty() ? root->HelpPage() : c.out) << Join(c.args);
    EXPECT_TRUE(events.empty()) << Join(c.args);
  }
  // Has to run while the version is still set: once it is cleared, a page without the word would
  // prove nothing. The root's own page is searched too, since Walk starts there.
  Walk(*root, [](const Command& cmd) {
    EXPECT_EQ(cmd.HelpPage().find("version"), std::string::npos) << cmd.CommandPath();
  });

  // Without a version the word is an unknown option like any other.
  root->SetVersion("");
  Status st = root->Execute({"--version"});
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().text(), "unknown flag: --version");
}

// Arguments on both sides of "--" count, the "--" itself does not: "put a -- b" has two.
TEST_F(TreeTest, ChecksExactArgumentCount) {
  struct Case {
    Args args;
    std::string error;
  };
  const Case cases[] = {
      {{"put"}, "accepts 1 arg(s), received 0"},
      {{"put", "a", "b"}, "accepts 1 arg(s), received 2"},
      {{"put", "a", "--", "b"}, "accepts 1 arg(s), received 2"},
      {{"store", "close"}, "accepts 1 arg(s), received 0"},
  };
  for (const auto& c : cases) {
    events.clear();
    Status st = root->Execute(c.args);
    ASSERT_FALSE(st.has_value()) << Join(c.args);
    EXPECT_EQ(st.error().text(), c.error) << Join(c.args);
    EXPECT_TRUE(events.empty()) << Join(c.args);  // the hook runs only after the count test
  }
  // A count changed on a finished tree applies to the next Execute: one argument, enough before,
  // is now one too few.
  put->SetExactArgs(2);
  Status st = root->Execute({"put", "a"});
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().text(), "accepts 2 arg(s), received 1");
}

TEST_F(TreeTest, PreRunHookRunsBeforeHandlerAndCanStopIt) {
  ASSERT_TRUE(root->Execute({"store", "open", "a"}).has_value());
  EXPECT_EQ(events, (std::vector<std::string>{"hook box store open a", "run box store open a"}));

  events.clear();
  // Replaces the fixture's hook on the root instead of adding to it, so the log below holds no
  // line from the old one.
  root->SetPersistentPreRun([this](Command& cmd, const std::vector<std::string>&) -> Status {
    // The hook sees the options already parsed.
    events.push_back("hook v=" + std::to_string(*verbose));
    // `cmd` is the command about to run, not the one that owns the hook, so the error names list
    // though the hook is set on the root.
    return Fail("hook failed for " + cmd.Name());
  });
  Status st = root->Execute({"list", "-v"});
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().text(), "hook failed for list");
  // One line only: the failing hook kept list's handler from running, and its error became the
  // result of Execute.
  EXPECT_EQ(events, (std::vector<std::string>{"hook v=1"}));
}

TEST_F(TreeTest, NearestPreRunHookWins) {
  // A hook on store replaces the root's for the commands below it; the two are not chained. "ls",
  // outside store, still gets the root's hook.
  store->SetPersistentPreRun(Recorder("store-hook"));
  ASSERT_TRUE(root->Execute({"store", "shut", "m"}).has_value());
  ASSERT_TRUE(root->Execute({"ls"}).has_value());
  EXPECT_EQ(events,
            (std::vector<std::string>{"store-hook box store close m", "run box store close m",
                                      "hook box list", "run box list"}));
}

// The text must match exactly, so Execute may add no prefix of its own to a handler's error.
TEST_F(TreeTest, HandlerErrorIsReturnedUnprinted) {
  list->SetHandler(
      [](Command&, const std::vector<std::string>&) -> Status { return Fail("list boxes: down"); });
  Status st = root->Execute({"list"});
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().text(), "list boxes: down");
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(err.str(), "");
}

TEST_F(TreeTest, ChangedTellsWhetherAnOptionWasGiven) {
  ASSERT_TRUE(root->Execute({"put", "x"}).has_value());
  EXPECT_FALSE(put->Changed("timeout"));
  EXPECT_FALSE(put->Changed("verbose"));

  // Given with its default value, or switched off explicitly: still given.
  ASSERT_TRUE(root->Execute({"put", "x", "-t", "30", "--fragile=false", "-v"}).has_value());
  EXPECT_TRUE(put->Changed("timeout"));
  // 30 is also the default, so the value alone could not show that -t was given.
  EXPECT_EQ(*timeout, 30);
  EXPECT_TRUE(put->Changed("fragile"));
  EXPECT_FALSE(*fragile);
  EXPECT_TRUE(put->Changed("verbose"));  // a global option, seen from the command
  EXPECT_TRUE(root->Changed("verbose"));
  EXPECT_FALSE(put->Changed("label"));
  // An unknown name answers false instead of failing.
  EXPECT_FALSE(put->Changed("no-such-option"));
  EXPECT_FALSE(list->Changed("timeout"));  // put's option is not list's

  // Every run starts from the defaults.
  ASSERT_TRUE(root->Execute({"put", "x"}).has_value());
  EXPECT_FALSE(put->Changed("timeout"));
  EXPECT_FALSE(put->Changed("verbose"));
  EXPECT_EQ(Values(), kDefaults);
}

TEST_F(TreeTest, HelpCommandShowsTheNamedCommand) {
  struct Case {
    Args args;
    const Command* shown;
    std::string hook;  // the help command is an ordinary command: the hook runs
  };
  // The words after help are resolved like command words, aliases included, down to the deepest
  // command that matches: "help store bogus" stops at store and shows its page.
  const Case cases[] = {
      {{"help"}, root.get(), "hook box help"},
      {{"help", "put"}, put, "hook box help put"},
      {{"help", "add"}, put, "hook box help add"},
      {{"help", "store", "shut"}, close, "hook box help store,shut"},
      {{"help", "store", "bogus"}, store, "hook box help store,bogus"},
  };
  for (const auto& c : cases) {
    out.str("");
    events.clear();
    ASSERT_TRUE(root->Execute(c.args).has_value()) << Join(c.args);
    EXPECT_EQ(out.str(), c.shown->HelpPage()) << Join(c.args);
    EXPECT_EQ(events, (std::vector<std::string>{c.hook})) << Join(c.args);
  }
  // An unknown word directly below the root is an error, with the same suggestions as when it is
  // run, unlike "store bogus" above.
  Status st = root->Execute({"help", "lis"});
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().text(),
            "unknown command \"lis\" for \"box\"\n\nDid you mean this?\n\tlist\n");
}

// Both options are called "name", but only the root's has a short form, so the long and the short
// spelling reach different values from the same command.
TEST(Command, LocalOptionShadowsInheritedOne) {
  Command root("app");
  const std::string* global = root.PersistentFlags().Text("name", 'n', "g", "Global name");
  Command& sub = root.AddCommand("sub", "Sub");
  const std::string* local = sub.Flags().Text("name", '\0', "l", "Local name");
  sub.SetHandler([](Command&, const std::vector<std::string>&) -> Status { return {}; });

  ASSERT_TRUE(root.Execute({"sub", "--name", "x"}).has_value());
  EXPECT_EQ(*local, "x");
  EXPECT_EQ(*global, "g");
  // The short form is not shadowed: it still reaches the global option.
  ASSERT_TRUE(root.Execute({"sub", "-n", "y"}).has_value());
  // Back to the default "l": the "x" of the first run was reset.
  EXPECT_EQ(*local, "l");
  EXPECT_EQ(*global, "y");
  // The hidden global option is left out of the listing even though -n still reaches it.
  EXPECT_TRUE(sub.ListFlags(FlagScope::kInherited).empty());
}

// With no subcommands there is nothing to look the first word up in, so "a" is an argument and not
// an unknown command.
TEST(Command, RootWithoutSubcommandsTakesWordsAsArguments) {
  Command root("echo");
  std::vector<std::string> got;
  root.SetHandler([&](Command&, const std::vector<std::string>& args) -> Status {
    got = args;
    return {};
  });
  ASSERT_TRUE(root.Execute({"a", "b"}).has_value());
  EXPECT_EQ(got, (std::vector<std::string>{"a", "b"}));
}

// The words passed in start with "sub" even though Execute is called on sub itself: they are given
// as seen from the root.
TEST(Command, ExecuteOnAChildRunsFromTheRoot) {
  Command root("app");
  Command& sub = root.AddCommand("sub", "Sub");
  int runs = 0;
  sub.SetHandler([&](Command&, const std::vector<std::string>&) -> Status {
    ++runs;
    return {};
  });
  ASSERT_TRUE(sub.Execute({"sub"}).has_value());
  EXPECT_EQ(runs, 1);
}

// Commands added with a builder read exactly as the same commands set up at once, and are set
// up only when a command line needs more of them than their name and short help.
TEST(Command, BuildsACommandOnlyWhenNeeded) {
  auto ok = [](Command&, const std::vector<std::string>&) -> Status { return {}; };
  // This and fill_put serve both kinds of tree, so the trees differ in when they are filled, not
  // in what they are filled with.
  auto fill_store = [&](Command& store) {
    store.SetLong("Manage the store.");
    store.AddCommand("open", "Open the store").SetHandler(ok);
  };
  auto fill_put = [&](Command& put) {
    put.SetExactArgs(1).SetHandler(ok);
    put.Flags().Int("timeout", 't', 30, "Timeout in seconds");
  };
  // Counted in the builders alone; the eager tree calls the fill functions directly and leaves
  // both at zero.
  int store_built = 0;
  int put_built = 0;
  auto make = [&](bool lazy, std::ostringstream& out) {
    auto root = std::make_unique<Command>("box", "Box keeps things");
    root->SetOut(out).SetErr(out);
    root->PersistentFlags().Switch("verbose", 'v', false, "Verbose output");
    if (lazy) {
      // The builder can run after `make` has returned. It holds the counter and the fill function
      // by reference, which works because they are locals of the test and outlive the tree.
      root->AddCommand("store", "Manage the store", [&](Command& c) {
        ++store_built;
        fill_store(c);
      });
      // The alias is set outside the builder, because "add" has to be found before put is built.
      root->AddCommand("put <item>", "Put an item in a box",
                       [&](Command& c) {
                         ++put_built;
                         fill_put(c);
                       })
          .SetAliases({"add"});
    } else {
      fill_store(root->AddCommand("store", "Manage the store"));
      fill_put(root->AddCommand("put <item>", "Put an item in a box").SetAliases({"add"}));
    }
    root->AddHelpCommand();
    root->AddCompleteCommand();
    return root;
  };
  struct Case {
    Args args;
    int store_built, put_built;
  };
  // {"put", "x", "-t", "5", "y"} gives two arguments where one is allowed, so it fails in both
  // trees and its error text is compared. It also needs the timeout option, which the lazy tree
  // has only once put is built.
  const Case cases[] = {
      {{"--help"}, 0, 0},
      {{}, 0, 0},
      {{"stor"}, 0, 0},  // the suggestion needs only the name
      {{"-v", "add", "x"}, 0, 1},
      {{"put", "--help"}, 0, 1},
      {{"add", "-h"}, 0, 1},  // -h/--help too is set up with the command
      {{"put", "x", "-t", "5", "y"}, 0, 1},
      {{"store"}, 1, 0},
      {{"help", "store"}, 1, 0},
      {{"store", "open", "--help"}, 1, 0},
      {{"__complete", "put", "--t"}, 0, 1},
      {{"__complete", ""}, 1, 1},  // the listing for completion sets up every command it offers
  };
  for (const auto& c : cases) {
    std::ostringstream eager_out, lazy_out;
    store_built = put_built = 0;
    Status eager = make(false, eager_out)->Execute(c.args);
    Status lazy = make(true, lazy_out)->Execute(c.args);
    EXPECT_EQ(lazy_out.str(), eager_out.str()) << Join(c.args);
    EXPECT_EQ(lazy.has_value(), eager.has_value()) << Join(c.args);
    // error() may be read only on failure. If just one of the two runs failed, the check above has
    // already reported it.
    if (!eager && !lazy) {
      EXPECT_EQ(lazy.error().text(), eager.error().text()) << Join(c.args);
    }
    EXPECT_EQ(store_built, c.store_built) << Join(c.args);
    EXPECT_EQ(put_built, c.put_built) << Join(c.args);
  }

  // The whole tree, once asked for, is the same: commands, help pages, options.
  auto describe = [&](bool lazy) {
    std::ostringstream unused;
    auto root = make(lazy, unused);
    std::vector<std::string> seen;
    Walk(*root, [&](const Command& cmd) {
      std::string line = cmd.CommandPath() + ": " + cmd.HelpPage();
      for (const Flag* f : cmd.ListFlags(FlagScope::kAll)) {
        line += " --" + f->name();
      }
      seen.push_back(line);
    });
    return seen;
  };
  std::vector<std::string> eager_tree = describe(false);
  // box, store, store open and put, plus the commands added by AddHelpCommand and
  // AddCompleteCommand.
  EXPECT_EQ(eager_tree.size(), 6u);
  EXPECT_EQ(describe(true), eager_tree);
}

// A command comes before its children, and a subtree is finished before the next sibling: both
// store subcommands precede put.
TEST_F(TreeTest, WalkVisitsEveryCommandInOrder) {
  std::vector<std::string> seen;
  Walk(*root, [&](const Command& cmd) { seen.push_back(cmd.CommandPath()); });
  EXPECT_EQ(seen, (std::vector<std::string>{"box", "box store", "box store open", "box store close",
                                            "box put", "box list", "box help"}));

  // Sorted by name across scopes: put's own options and the global ones are mixed, not grouped.
  std::vector<std::string> names;
  for (const Flag* f : put->ListFlags(FlagScope::kAll)) {
    names.push_back(f->name());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"fragile", "help", "label", "note", "retries",
                                             "timeout", "token", "verbose"}));
}

TEST(Levenshtein, CountsEditsIgnoringCase) {
  struct Case {
    std::string a, b;
    int want;
  };
  // Swapping two letters costs two edits, hence 2 for "lsit" and "list". "st" becomes "put" by
  // inserting p and changing s to u. "kitten" needs k to s, e to i and a final g. Against an empty
  // word the cost is the other's length.
  const Case cases[] = {
      {"", "", 0},        {"list", "list", 0}, {"LIST", "list", 0},
      {"lst", "list", 1}, {"lsit", "list", 2}, {"", "abc", 3},
      {"abc", "", 3},     {"st", "put", 2},    {"kitten", "sitting", 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Levenshtein(c.a, c.b), c.want) << c.a << " " << c.b;
  }
}

}  // namespace
}  // namespace keld::cli
