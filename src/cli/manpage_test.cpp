/*
 * Checks the generated roff at three levels: single strings through RoffEscape, one complete page
 * for a small tree, and selected pieces of pages for larger or special trees. The complete page
 * fixes the layout; the other tests search the page text for the part they are about, so unrelated
 * layout changes leave them alone. Tests on the box tree change their own copy, which the TreeTest
 * fixture builds anew for each of them.
 */
#include "cli/manpage.h"

#include <gtest/gtest.h>

#include "cli/test_tree.h"

namespace keld::cli {
namespace {

TEST(RoffEscapeTest, KeepsTheFormatterFromReadingText) {
  struct Case {
    std::string in, want;
  };
  // The expected strings are C++ literals, so "\\-" stands for the two characters \- in the page.
  // The rows with a dot or quote in mid-line show that only the start of a line needs \&, and
  // "one\n.two" shows that a newline inside the text starts a line again.
  const Case cases[] = {
      {"plain text", "plain text"},
      {"--api-key", "\\-\\-api\\-key"},
      {"a\\b", "a\\eb"},
      {".starts with a dot", "\\&.starts with a dot"},
      {"'starts with a quote", "\\&'starts with a quote"},
      {"mid. dot 'and quote'", "mid. dot 'and quote'"},
      {"one\n.two", "one\n\\&.two"},
      {"codes — all", "codes \\[u2014] all"},
      {"caf\xc3\xa9", "caf\\[u00E9]"},
      {"\xf0\x9f\x98\x80", "\\[u1F600]"},
      {"bad \xff byte", "bad ? byte"},
      {"bell\a", "bell?"},
  };
  for (const Case& c : cases) {
    // The input is added to the failure message because the loop would otherwise not tell which
    // row failed.
    EXPECT_EQ(RoffEscape(c.in), c.want) << c.in;
  }
}

// A whole page for a small tree: the layout every section follows.
TEST(ManPageTest, SmallTree) {
  Command root("tool", "Do things");
  // Has a running paragraph, an empty line, then a running line followed by indented ones, so
  // Block has to switch modes. The text ends while still indented and without a newline, so the
  // final .fi comes from the code after Block's loop.
  root.SetLong("Tool does things.\n\nExamples:\n  tool run --fast\n  tool run -n 3");
  // Both root options are persistent, which is why the page can say that every command accepts
  // them.
  root.PersistentFlags().Switch("verbose", 'v', false, "Verbose output");
  root.PersistentFlags().Text("token", '\0', "", "Access token");
  Command& run = root.AddCommand("run <job>", "Run a job");
  // A single alias gives the singular "Alias:" in the page.
  run.SetAliases({"r"}).SetExactArgs(1).SetHandler(
      [](Command&, const std::vector<std::string>&) -> Status { return {}; });
  run.Flags().Int("count", 'n', 1, "How many times");
  // A switch has no type name, so its entry ends after the bold name, and its false default is not
  // shown. The count above shows both int and (default 1).
  run.Flags().Switch("fast", '\0', false, "Skip the checks");

  ManPageOptions options;
  options.source = "tool 2.0";
  // The first section has no text, so its entries follow the heading directly; the second gets a
  // .PP paragraph before its entry.
  options.sections = {
      {.title = "EXIT STATUS", .text = "", .entries = {{"0", "Success."}, {"1", "Failure."}}},
      {.title = "FILES", .text = "Only one:", .entries = {{"~/.tool", "Settings."}}},
  };
  // No date is set, yet .TH still carries "" in that place. Leaving it out would shift the source
  // and the manual title one argument to the left.
  EXPECT_EQ(ManPage(root, options),
            ".\\\" Generated from the command tree of tool; change the program, not this page.\n"
            ".TH \"TOOL\" \"1\" \"\" \"tool 2.0\" \"User Commands\"\n"
            ".SH NAME\n"
            "tool \\- Do things\n"
            ".SH SYNOPSIS\n"
            ".nf\n"
            "\\fBtool\\fR [command]\n"
            ".fi\n"
            ".SH DESCRIPTION\n"
            ".PP\n"
            "Tool does things.\n"
            ".PP\n"
            "Examples:\n"
            ".nf\n"
            "  tool run \\-\\-fast\n"
            "  tool run \\-n 3\n"
            ".fi\n"
            ".SH OPTIONS\n"
            "Every command accepts these options, before or after its arguments.\n"
            ".TP\n"
            "\\fB\\-h\\fR, \\fB\\-\\-help\\fR\n"
            "help for tool\n"
            ".TP\n"
            "\\fB\\-\\-token\\fR \\fIstring\\fR\n"
            "Access token\n"
            ".TP\n"
            "\\fB\\-v\\fR, \\fB\\-\\-verbose\\fR\n"
            "Verbose output\n"
            ".SH COMMANDS\n"
            ".SS \"tool run\"\n"
            ".nf\n"
            "\\fBtool run\\fR <job> [flags]\n"
            ".fi\n"
            ".PP\n"
            "Run a job\n"
            ".PP\n"
            "Alias: \\fBr\\fR\n"
            ".PP\n"
            "Options:\n"
            ".TP\n"
            "\\fB\\-n\\fR, \\fB\\-\\-count\\fR \\fIint\\fR\n"
            "How many times (default 1)\n"
            ".TP\n"
            "\\fB\\-\\-fast\\fR\n"
            "Skip the checks\n"
            ".SH \"EXIT STATUS\"\n"
            ".TP\n"
            "\\fB0\\fR\n"
            "Success.\n"
            ".TP\n"
            "\\fB1\\fR\n"
            "Failure.\n"
            ".SH \"FILES\"\n"
            ".PP\n"
            "Only one:\n"
            ".TP\n"
            "\\fB~/.tool\\fR\n"
            "Settings.\n");
}

// The header's source: the one given, else the root's name and its version when it has one.
TEST_F(TreeTest, HeaderNamesTheVersion) {
  // Cuts out the .TH line without its newline, so the cases below compare the header alone.
  auto header = [&](const ManPageOptions& options) {
    std::string page = ManPage(*root, options);
    std::size_t at = page.find(".TH ");
    return page.substr(at, page.find('\n', at) - at);
  };
  EXPECT_EQ(header({}), ".TH \"BOX\" \"1\" \"\" \"box\" \"User Commands\"");
  root->SetVersion("3.1.4");
  EXPECT_EQ(header({}), ".TH \"BOX\" \"1\" \"\" \"box 3.1.4\" \"User Commands\"");
  ManPageOptions named;
  named.source = "Box Suite 9";
  EXPECT_EQ(header(named), ".TH \"BOX\" \"1\" \"\" \"Box Suite 9\" \"User Commands\"");
  // The switch is the root's own: no page lists it.
  EXPECT_EQ(ManPage(*root, {}).find("version"), std::string::npos);
}

// A root's local options do not reach its subcommands, and the page must not say they do.
TEST(ManPageTest, LocalRootOptionsAreTheRootsOwn) {
  Command root("server", "Serve things");
  // Registered with Flags, not PersistentFlags: one such option is enough to change the sentence
  // under OPTIONS.
  root.Flags().Text("listen", '\0', "", "Where to listen");
  root.SetHandler([](Command&, const std::vector<std::string>&) -> Status { return {}; });
  root.AddCommand("send", "Send a thing")
      .SetHandler([](Command&, const std::vector<std::string>&) -> Status { return {}; });
  std::string page = ManPage(root, {});
  EXPECT_NE(page.find(".SH OPTIONS\nThese options belong to server itself; each command below "
                      "lists its own.\n"),
            std::string::npos)
      << page;
  // The two sentences are alternatives, so finding the right one is not enough: the other must be
  // absent.
  EXPECT_EQ(page.find("Every command accepts"), std::string::npos);
}

// The framework's own tree: groups, nested commands, commands that run nothing, the help command.
TEST_F(TreeTest, EveryListedCommandHasASection) {
  // It has neither a handler nor subcommands, so it is not listed and must be missing from the
  // headings below.
  root->AddCommand("ghost", "Runs nothing");
  std::string page = ManPage(*root, {});
  std::vector<std::string> headings;
  // The newline in the pattern ties the match to the start of a line, and searching from at + 1
  // moves past the match just found.
  for (std::size_t at = page.find("\n.SS "); at != std::string::npos;
       at = page.find("\n.SS ", at + 1)) {
    // The pattern is 5 characters long, so the heading starts at at + 5. With at = 100 and the
    // line ending at 115, the length is 115 - 100 - 5 = 10, which is "box help" with its quotes.
    // The search for the end starts at at + 1 to skip the newline that opens the match.
    headings.push_back(page.substr(at + 5, page.find('\n', at + 1) - at - 5));
  }
  EXPECT_EQ(headings, (std::vector<std::string>{"\"box help\"", "\"box list\"", "\"box put\"",
                                                "\"box store\"", "\"box store close\"",
                                                "\"box store open\""}));
  // A group shows how its subcommands are named; a runnable command its use line.
  EXPECT_NE(page.find(".SS \"box store\"\n.nf\n\\fBbox store\\fR [command]\n.fi\n"),
            std::string::npos);
  EXPECT_NE(page.find("\\fBbox store close\\fR <name> [flags]\n"), std::string::npos);
  // Trailing blanks of the long help go; its indented line stays as typed.
  EXPECT_NE(page.find(".nf\n  Start with: box put <item>\n.fi\n.SH OPTIONS\n"), std::string::npos);
  // -h/--help is described once, under OPTIONS.
  EXPECT_EQ(page.find("help for put"), std::string::npos);
  // Shows that the check above passes because the entry is left out for subcommands, not because
  // help is missing from the page.
  EXPECT_NE(page.find("help for box"), std::string::npos);
}

}  // namespace
}  // namespace keld::cli
