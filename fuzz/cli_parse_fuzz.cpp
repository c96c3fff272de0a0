// The command-line parser on arbitrary argument vectors, over keld's own command tree with every
// handler replaced by one that only records what it was given (no service, no files).
// Properties: Execute returns (help page, handler run or an error with a text); a handler gets
// the exact argument count it declared and positional arguments taken from the vector; running
// the same vector twice gives the same outcome, since Execute resets every option first.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cmd/commands.h"
#include "fuzz_util.h"

namespace keld::fuzz {
namespace {

struct Tree {
  std::unique_ptr<cli::Command> root;
  std::ostringstream out, err;
  std::vector<std::string> input;  // the vector being run
  std::string ran;                 // what the last handler saw
};

// The handler every command with one gets: the command, its arguments and every option value.
Status Record(Tree& tree, cli::Command& cmd, const std::vector<std::string>& args) {
  if (cmd.exact_args()) {
    Check(static_cast<int>(args.size()) == *cmd.exact_args(), "exact argument count");
  }
  std::string& r = tree.ran;
  r = cmd.CommandPath();
  for (const std::string& a : args) {
    Check(std::find(tree.input.begin(), tree.input.end(), a) != tree.input.end(),
          "a positional argument comes from the vector", a);
    r += '\0' + a;
  }
  for (const cli::Flag* f : cmd.ListFlags(cli::FlagScope::kAll)) {
    r += "\n" + f->name() + "=" + f->text() + "/" + std::to_string(f->integer()) + "/" +
         (f->on() ? "on" : "off") + (f->changed() ? "*" : "");
  }
  return {};
}

void StubHandlers(Tree& tree, cli::Command& cmd) {
  if (cmd.HasHandler() && !cmd.IsHelpCommand()) {
    cmd.SetHandler([&tree](cli::Command& c, const std::vector<std::string>& args) {
      return Record(tree, c, args);
    });
  }
  for (cli::Command* child : cmd.Children()) {
    StubHandlers(tree, *child);
  }
}

// keld's root as the program builds it (the six global options and every command family), plus
// the framework's own help command.
Tree& KeldTree() {
  static Tree* tree = [] {
    auto* t = new Tree;
    t->root = std::make_unique<cli::Command>("keld", "CLI for KORVANE AI Agent Identities");
    cli::FlagSet& pf = t->root->PersistentFlags();
    pf.Text("api-key", 0, "", "API key (overrides KORVANE_API_KEY)");
    pf.Text("api-url", 0, "", "API base URL (overrides KORVANE_API_URL)");
    pf.Switch("json", 0, false, "Output as JSON");
    pf.Switch("no-color", 0, false, "Disable colored output");
    pf.Switch("quiet", 'q', false, "Minimal output");
    pf.Switch("interactive", 'i', false, "Enable interactive TUI mode");
    t->root->SetPersistentPreRun(
        [](cli::Command&, const std::vector<std::string>&) -> Status { return {}; });
    cmd::RegisterCommands(*t->root);
    t->root->AddHelpCommand();
    t->root->SetOut(t->out).SetErr(t->err);
    StubHandlers(*t, *t->root);
    return t;
  }();
  return *tree;
}

// One run: the outcome as text.
std::string Run(Tree& tree, const std::vector<std::string>& args) {
  tree.out.str("");
  tree.err.str("");
  tree.ran.clear();
  tree.input = args;
  Status st = tree.root->Execute(args);
  if (!st) {
    Check(!st.error().text().empty(), "an error has a text");
  }
  return (st ? "ok" : "error: " + st.error().text()) + "\nran: " + tree.ran +
         "\nout: " + tree.out.str() + "\nerr: " + tree.err.str();
}

}  // namespace
}  // namespace keld::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using keld::fuzz::Check;
  // NUL separates the arguments (it cannot occur inside one); a handful is plenty.
  std::vector<std::string> args(1);
  for (std::size_t i = 0; i < size && args.size() <= 24; ++i) {
    if (data[i] == 0) {
      args.emplace_back();
    } else {
      args.back() += static_cast<char>(data[i]);
    }
  }
  if (size == 0) {
    args.clear();
  }
  auto& tree = keld::fuzz::KeldTree();
  std::string first = keld::fuzz::Run(tree, args);
  std::string second = keld::fuzz::Run(tree, args);
  Check(first == second, "the same arguments give the same outcome", first + "\n--\n" + second);
  return 0;
}
