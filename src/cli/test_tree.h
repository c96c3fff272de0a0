// A small command tree for the framework's tests: a root with global options and a hook, a group
// with two children, a command with one argument and local options, aliases and "help".
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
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

/// The option values when nothing was given.
inline constexpr const char* kDefaults = "v=0 token= retries=3 t=30 label= f=0 note=";

}  // namespace keld::cli
