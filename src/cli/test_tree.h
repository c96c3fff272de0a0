// A small command tree for the framework's tests: a root with global options and a hook, a group
// with two children, a command with one argument and local options, aliases and "help".
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/command.h"

namespace keld::cli {

/// Builds the tree "box" and records which hooks and handlers ran.
class TreeTest : public ::testing::Test {
 protected:
  TreeTest() {
    root = std::make_unique<Command>("box", "Box keeps things");
    root->SetLong("Box keeps things in labelled boxes.\n\n  Start with: box put <item>  \n \n");
    root->SetOut(out).SetErr(err);
    verbose = root->PersistentFlags().Switch("verbose", 'v', false, "Verbose output");
    token = root->PersistentFlags().Text("token", '\0', "", "Access token");
    retries = root->PersistentFlags().Int("retries", '\0', 3, "Retries per request");
    root->SetPersistentPreRun(Recorder("hook"));

    // Added out of name order: help pages sort, suggestions keep this order.
    store = &root->AddCommand("store", "Manage the store");
    open = &store->AddCommand("open", "Open the store");
    open->SetHandler(Recorder("run"));
    close = &store->AddCommand("close <name>", "Close the store");
    close->SetAliases({"shut"}).SetExactArgs(1).SetHandler(Recorder("run"));

    put = &root->AddCommand("put <item>", "Put an item in a box");
    put->SetAliases({"add"}).SetExactArgs(1).SetHandler(Recorder("run"));
    timeout = put->Flags().Int("timeout", 't', 30, "Timeout in seconds");
    label = put->Flags().Text("label", '\0', "", "Label for the item");
    fragile = put->Flags().Switch("fragile", 'f', false, "Handle with care");
    note = put->Flags().Text("note", 'n', "", "Note to attach");

    list = &root->AddCommand("list", "List the boxes");
    list->SetAliases({"ls"}).SetHandler(Recorder("run"));

    root->AddHelpCommand();
  }

  /// A handler that logs "<what> <command path> <args joined by commas>".
  Handler Recorder(std::string what) {
    return [this, what](Command& cmd, const std::vector<std::string>& args) -> Status {
      std::string line = what + " " + cmd.CommandPath();
      for (std::size_t i = 0; i < args.size(); ++i) {
        line += (i == 0 ? " " : ",") + args[i];
      }
      events.push_back(line);
      return {};
    };
  }

  /// Every option value of the tree in one line, for whole-state comparisons.
  std::string Values() const {
    return "v=" + std::to_string(*verbose) + " token=" + *token +
           " retries=" + std::to_string(*retries) + " t=" + std::to_string(*timeout) +
           " label=" + *label + " f=" + std::to_string(*fragile) + " note=" + *note;
  }

  std::ostringstream out, err;
  std::vector<std::string> events;
  std::unique_ptr<Command> root;
  Command *store, *open, *close, *put, *list;
  const bool *verbose, *fragile;
  const std::string *token, *label, *note;
  const std::int64_t *retries, *timeout;
};

/// Adds what the completion tests need to the box tree: "ghost", which runs nothing and so is
/// never offered, "peek", with an apostrophe in its help, and candidates for arguments and an
/// option. The completer of put's item shows the option --token as the command line gave it;
/// the one of list's second argument shows the first.
inline void AddCompletionTree(Command& root) {
  using Args = std::vector<std::string>;
  auto child = [](Command& parent, std::string_view name) -> Command& {
    for (Command* c : parent.Children()) {
      if (c->Name() == name) {
        return *c;
      }
    }
    throw std::logic_error("no command " + std::string(name));
  };
  root.AddCommand("ghost", "Never offered");
  root.AddCommand("peek", "Look at a box's label").SetHandler([](Command&, const Args&) {
    return Status{};
  });
  Command& put = child(root, "put");
  put.SetArgCompletion({[](const Command& cmd, const Args&) {
    Args out = {"list", "-q"};
    if (cmd.Changed("token")) {
      out.push_back("--token=" + cmd.FindFlag("token")->text());
    }
    return out;
  }});
  put.Flags().Find("note")->SetCompletion([] { return Args{"urgent", "later", "two\nlines"}; });
  Command& close = child(child(root, "store"), "close");
  close.SetArgCompletion({[](const Command&, const Args&) { return Args{"front", "back"}; }});
  Command& list = child(root, "list");
  list.SetArgCompletion({[](const Command&, const Args&) { return Args{}; },
                         [](const Command&, const Args& args) {
                           return Args{args[0], "items"};
                         }});
}

/// The option values when nothing was given.
inline constexpr const char* kDefaults = "v=0 token= retries=3 t=30 label= f=0 note=";

}  // namespace keld::cli
