/*
 * Compares whole help pages, byte for byte, for a root, a group, a leaf and a nested leaf of the
 * shared box tree, and for a small tree whose root both runs and has subcommands. TreeTest builds
 * a new tree for each test, so the long help one test sets does not reach another. Because each
 * page is a single string, a change in section order, column width, sorting or blank lines fails
 * here.
 */
#include <gtest/gtest.h>

#include "cli/command.h"
#include "cli/test_tree.h"

namespace keld::cli {
namespace {

// The root has no handler, so its usage is the [command] line alone. The fixture adds store before
// put and list, yet the page sorts them by name. The blanks and empty lines that end the fixture's
// long help are gone.
TEST_F(TreeTest, RootHelpPage) {
  EXPECT_EQ(root->HelpPage(),
            "Box keeps things in labelled boxes.\n"
            "\n"
            "  Start with: box put <item>\n"
            "\n"
            "Usage:\n"
            "  box [command]\n"
            "\n"
            "Available Commands:\n"
            "  help        Help about any command\n"
            "  list        List the boxes\n"
            "  put         Put an item in a box\n"
            "  store       Manage the store\n"
            "\n"
            "Flags:\n"
            "  -h, --help           help for box\n"
            "      --retries int    Retries per request (default 3)\n"
            "      --token string   Access token\n"
            "  -v, --verbose        Verbose output\n"
            "\n"
            "Use \"box [command] --help\" for more information about a command.\n");
}

// The root's persistent flags move to Global Flags here. Each flag block has its own column: its
// widest entry plus three blanks, so -h stands closer to its text than it does on the root's page.
TEST_F(TreeTest, GroupHelpPage) {
  EXPECT_EQ(store->HelpPage(),
            "Manage the store\n"
            "\n"
            "Usage:\n"
            "  box store [command]\n"
            "\n"
            "Available Commands:\n"
            "  close       Close the store\n"
            "  open        Open the store\n"
            "\n"
            "Flags:\n"
            "  -h, --help   help for store\n"
            "\n"
            "Global Flags:\n"
            "      --retries int    Retries per request (default 3)\n"
            "      --token string   Access token\n"
            "  -v, --verbose        Verbose output\n"
            "\n"
            "Use \"box store [command] --help\" for more information about a command.\n");
}

// The alias line starts with the command's own name. A zero default (false or empty text) is not
// shown, while 30 is. With no subcommands, the closing "Use ..." line is left out.
TEST_F(TreeTest, LeafHelpPage) {
  EXPECT_EQ(put->HelpPage(),
            "Put an item in a box\n"
            "\n"
            "Usage:\n"
            "  box put <item> [flags]\n"
            "\n"
            "Aliases:\n"
            "  put, add\n"
            "\n"
            "Flags:\n"
            "  -f, --fragile        Handle with care\n"
            "  -h, --help           help for put\n"
            "      --label string   Label for the item\n"
            "  -n, --note string    Note to attach\n"
            "  -t, --timeout int    Timeout in seconds (default 30)\n"
            "\n"
            "Global Flags:\n"
            "      --retries int    Retries per request (default 3)\n"
            "      --token string   Access token\n"
            "  -v, --verbose        Verbose output\n");
}

TEST_F(TreeTest, LeafInGroupHelpPage) {
  // The text ends in a tab and a newline to show that trailing blanks are trimmed while the
  // example's two leading blanks stay.
  close->SetLong("Close the store.\n\nExamples:\n  box store close main\t\n");
  EXPECT_EQ(close->HelpPage(),
            "Close the store.\n"
            "\n"
            "Examples:\n"
            "  box store close main\n"
            "\n"
            "Usage:\n"
            "  box store close <name> [flags]\n"
            "\n"
            "Aliases:\n"
            "  close, shut\n"
            "\n"
            "Flags:\n"
            "  -h, --help   help for close\n"
            "\n"
            "Global Flags:\n"
            "      --retries int    Retries per request (default 3)\n"
            "      --token string   Access token\n"
            "  -v, --verbose        Verbose output\n");
}

// The name column is 11 wide plus one blank, and this name has 18 characters, so it overruns the
// column and keeps just the one blank before its help.
TEST(HelpPage, RunnableCommandWithSubcommandsShowsBothUsageLines) {
  Command root("tool", "A tool");
  root.SetHandler([](Command&, const std::vector<std::string>&) -> Status { return {}; });
  Command& sub = root.AddCommand("a-rather-long-name <x>", "Does a thing");
  sub.SetHandler([](Command&, const std::vector<std::string>&) -> Status { return {}; });
  root.AddCommand("hidden", "Has neither handler nor subcommands");  // not listed
  // A switch that defaults to true is not at its zero value, so the page must show "(default
  // true)".
  root.Flags().Switch("dry-run", '\0', true, "Only show");
  root.Flags().Text("mode", 'm', "fast", "Mode");
  EXPECT_EQ(root.HelpPage(),
            "A tool\n"
            "\n"
            "Usage:\n"
            "  tool [flags]\n"
            "  tool [command]\n"
            "\n"
            "Available Commands:\n"
            "  a-rather-long-name Does a thing\n"
            "\n"
            "Flags:\n"
            "      --dry-run       Only show (default true)\n"
            "  -h, --help          help for tool\n"
            "  -m, --mode string   Mode (default fast)\n"
            "\n"
            "Use \"tool [command] --help\" for more information about a command.\n");
}

}  // namespace
}  // namespace keld::cli
