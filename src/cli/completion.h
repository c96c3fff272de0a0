// Shell completion: the candidates for a command line, worked out by the command tree's own
// parser, and the bash, zsh and fish scripts that ask the program for them.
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

/// The candidates for the last of `words` (a command line after the program name, possibly ""),
/// read with the tree's own parser: option spellings where the word starts with "-", an
/// option's values after it, subcommands (names, else aliases) before the first argument, else
/// the completer of the argument's position. Only candidates that start with the word, on one
/// line each. Options of the tree hold what the words gave them.
std::vector<Candidate> Complete(Command& root, const std::vector<std::string>& words);

/// The completion script of `shell` for the program `root` is the root of, registered for the
/// root's name: it runs the program's hidden "__complete" command (Command::AddCompleteCommand)
/// with the words up to the cursor, with no input and its error output discarded.
std::string CompletionScript(const Command& root, Shell shell);

}  // namespace keld::cli
