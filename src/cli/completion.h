// Shell completion scripts (bash, zsh, fish) generated from a command tree.
// Owns Shell, ArgCompletion, CompletionOptions and CompletionScript.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"

namespace keld::cli {

/// The shells a completion script can be written for.
enum class Shell { kBash, kZsh, kFish };

/// The shell with this name ("bash", "zsh", "fish"), or nullopt.
std::optional<Shell> ParseShell(std::string_view name);

/// Where the candidates for one positional argument of one command come from.
struct ArgCompletion {
  /// The command, as its names from the root: "tool get"; a path not in the tree is ignored.
  std::string command_path;
  /// Which positional argument, 0 for the first.
  int position = 0;
  /// Fixed candidates.
  std::vector<std::string> words;
  /// Or: the program is run with these arguments and each line it prints is a candidate;
  /// an argument "{N}" stands for the N-th positional argument already on the command line.
  std::vector<std::string> program_args;
};

/// What a program adds to its completion scripts beyond the command tree.
struct CompletionOptions {
  /// Candidates for positional arguments.
  std::vector<ArgCompletion> args;
  /// Options (long names) whose values on the command line are passed on to program runs.
  std::vector<std::string> forwarded_flags;
  /// Longest wait for a program run, in seconds, where the system's timeout(1) exists.
  int run_timeout_seconds = 5;
};

// The scripts offer subcommands (names, else aliases), options where a word starts with "-",
// nothing for an option's value, and the configured candidates for positional arguments; a
// program run gets no input, and its errors and failures show nothing.
/// The completion script of `shell` for the tree below `root`, registered for the root's name.
std::string CompletionScript(const Command& root, Shell shell, const CompletionOptions& options);

}  // namespace keld::cli
