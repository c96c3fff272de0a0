// The command tree of a command-line program: nested commands, their options, dispatch, help pages.
// Owns Command (one node of the tree, which owns its subcommands), Handler, FlagScope and Walk.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "cli/flag.h"

namespace keld::cli {

class Command;

/// What a command runs: the command being run and its positional arguments.
using Handler = std::function<Status(Command& cmd, const std::vector<std::string>& args)>;

/// Candidates for the positional argument that follows `args` (those already typed) of `cmd`,
/// whose options hold what the command line gave them. A failure offers nothing: the hook never
/// prints and must return soon.
using ArgCompleter = std::function<std::vector<std::string>(const Command& cmd,
                                                            const std::vector<std::string>& args)>;

/// Where a command's text goes (help pages, the version line, completion candidates).
using Writer = std::function<void(std::string_view text)>;

/// Sets up the rest of a command (long help, options, subcommands, handler) when it is needed.
using Builder = std::function<void(Command& cmd)>;

/// One completion candidate: the word and a one-line description (possibly empty).
struct Candidate {
  std::string word;
  std::string description;
  bool operator==(const Candidate&) const = default;
};

/// The detail of the "unknown command" error, whose text is laid out on several lines on purpose
/// (the suggestions follow it).
struct ErrUnknownCommand {};

/// Which options of a command a listing covers.
enum class FlagScope {
  kOwn,        ///< local and own persistent options, -h/--help included ("Flags:")
  kInherited,  ///< ancestors' persistent options not shadowed here ("Global Flags:")
  kAll,        ///< both
};

/// One command: its use line, help texts, aliases, options, handler and subcommands.
///
/// Execute on any command runs the whole tree from its root:
///   1. the leading non-option words pick the command (names and aliases); an unknown word right
///      after a root with subcommands fails with "unknown command" and suggestions;
///   2. the options are parsed (anywhere among the arguments; "--" ends them);
///   3. -h/--help, or a command without a handler, prints the help page (WriteOut) and succeeds;
///      before the latter, --version on a root with a version prints "NAME VERSION" instead;
///   4. an exact argument count is checked;
///   5. the nearest persistent pre-run hook (the command's own or an ancestor's) runs;
///   6. the handler runs.
/// Nothing is printed on failure: the caller reports the returned error.
class Command {
 public:
  /// A command; the use line's first word is its name, the rest documents its arguments.
  explicit Command(std::string use, std::string short_help = {});
  ~Command();
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  /// Sets the long help, shown at the top of the help page instead of the short help.
  Command& SetLong(std::string long_help);
  /// Sets the other names the command answers to.
  Command& SetAliases(std::vector<std::string> aliases);
  /// Requires exactly n positional arguments.
  Command& SetExactArgs(int n);
  /// Accepts any number of positional arguments (the default).
  Command& SetAnyArgs();
  /// Sets what the command runs; a command without one prints its help page.
  Command& SetHandler(Handler handler);
  /// Sets a hook run before the handler of this command and of every descendant, unless a
  /// nearer descendant has its own hook; an error from it is the command's error.
  Command& SetPersistentPreRun(Handler hook);
  /// Sets the version of a root command: "--version" on the root alone then prints the name and
  /// the version. The option is kept off help pages and completion, like a program's own switch.
  Command& SetVersion(std::string version);
  /// Sets where help pages and handler output go (else the parent's, else standard output).
  Command& SetOut(Writer out);
  /// Sends that output to a stream.
  Command& SetOut(std::ostream& out);
  /// Sets where error output goes (else the parent's, else standard error).
  Command& SetErr(Writer err);
  /// Sends error output to a stream.
  Command& SetErr(std::ostream& err);

  /// Adds a subcommand (after the ones added before) and returns it.
  Command& AddCommand(std::unique_ptr<Command> child);
  /// Creates, adds and returns a subcommand.
  Command& AddCommand(std::string use, std::string short_help);
  /// Creates, adds and returns a subcommand whose use line, short help and aliases (set on the
  /// command returned) are all that is known until something needs more: the command line names
  /// it, or its subcommands, help page or the tree are asked for (Children, ListedChildren,
  /// HelpPage, Walk). `build` then sets up the rest, once; so a program builds only the commands
  /// it runs. Until then the command is listed as runnable: `build` must give it a handler or
  /// subcommands, and may not hide it.
  Command& AddCommand(std::string use, std::string short_help, Builder build);
  /// Adds "help [command]", which prints the help page of the command named by its arguments.
  Command& AddHelpCommand();
  /// Adds the hidden "__complete WORDS...", which takes its words as they are (the command line
  /// after the program name, the last one the word being completed) and prints the candidates,
  /// one a line, a tab before a description.
  Command& AddCompleteCommand();
  /// Keeps the command off help pages, suggestions and completion; it still runs.
  Command& SetHidden();
  /// Sets where candidates for the positional arguments come from, one completer per position.
  Command& SetArgCompletion(std::vector<ArgCompleter> completers);

  /// Options of this command only.
  FlagSet& Flags() { return flags_; }
  const FlagSet& Flags() const { return flags_; }
  /// Options of this command inherited by all its descendants.
  FlagSet& PersistentFlags() { return persistent_flags_; }

  /// The first word of the use line.
  const std::string& Name() const { return name_; }
  /// The use line as given.
  const std::string& use() const { return use_; }
  /// The one-line help.
  const std::string& short_help() const { return short_help_; }
  /// The long help, possibly empty.
  const std::string& long_help() const { return long_help_; }
  /// The other names.
  const std::vector<std::string>& aliases() const { return aliases_; }
  /// The version set on this command, possibly empty.
  const std::string& version() const { return version_; }
  /// The exact number of positional arguments required, or nullopt for any.
  std::optional<int> exact_args() const { return exact_args_; }
  /// True when the command runs a handler.
  bool HasHandler() const { return static_cast<bool>(handler_); }
  /// True when this is the command that AddHelpCommand created.
  bool IsHelpCommand() const { return is_help_command_; }
  /// True when SetHidden was called.
  bool hidden() const { return hidden_; }
  /// The completers of the positional arguments, by position.
  const std::vector<ArgCompleter>& arg_completion() const { return arg_completion_; }
  /// The parent, or nullptr for the root.
  Command* parent() const { return parent_; }
  /// The top of the tree.
  Command& Root();
  /// The subcommands, in the order they were added (built).
  std::vector<Command*> Children() const;
  /// The subcommands shown in help pages and offered by completion, sorted by name (built).
  std::vector<Command*> ListedChildren() const;
  /// The names from the root down: "tool group sub".
  std::string CommandPath() const;
  /// The parent's path, the use line and " [flags]": "tool group sub <arg> [flags]".
  std::string UseLine() const;
  /// Writes to the output (see SetOut).
  void WriteOut(std::string_view text) const;
  /// Writes to the error output (see SetErr).
  void WriteErr(std::string_view text) const;

  /// The option this command accepts under a long name: its own, else the nearest ancestor's
  /// persistent one; nullptr when none.
  Flag* FindFlag(std::string_view name) const;
  /// Like FindFlag, by short form.
  Flag* FindShortFlag(char short_name) const;
  /// True when the option was given on the command line; false also for an unknown name.
  bool Changed(std::string_view name) const;
  /// The options in a scope, sorted by long name.
  std::vector<const Flag*> ListFlags(FlagScope scope) const;

  /// The help page: description, usage, aliases, subcommands, options, ending in a line break.
  std::string HelpPage() const;
  /// The subcommand names within edit distance 2 of word (ignoring case) or starting with it.
  std::vector<std::string> SuggestionsFor(std::string_view word) const;

  /// Resets every option of the tree and runs it on `args` (without the program name).
  Status Execute(const std::vector<std::string>& args);

 private:
  // The command that the leading words name, the arguments without those words, and the first
  // word that named no subcommand (where the search stopped).
  struct Found {
    Command* cmd = nullptr;
    std::vector<std::string> rest;
    std::optional<std::string> stray;
  };
  // Where a lenient parse stopped: whether the last word left an option waiting for its value
  // (`pending` is that option when it is known), and whether "--" made every later word an
  // argument.
  struct ParseEnd {
    bool value_pending = false;
    const Flag* pending = nullptr;
    bool only_args = false;
  };
  friend std::vector<Candidate> Complete(Command& root, const std::vector<std::string>& words);

  Command(std::string use, std::string short_help, Builder build);
  void AddHelpFlag();
  // Runs the builder of a command added with one, once; const since the command is complete
  // from the caller's point of view either way.
  void Build() const;
  // ListedChildren without building: a command not built yet counts as runnable.
  std::vector<Command*> ListedNow() const;
  void ResetFlags();
  Found Find(const std::vector<std::string>& args);
  Status ParseFlags(const std::vector<std::string>& args, std::vector<std::string>& positional,
                    ParseEnd* lenient = nullptr);
  Status Dispatch(const std::vector<std::string>& args);
  std::string UsageText() const;

  std::string use_, name_, short_help_, long_help_, version_;
  std::vector<std::string> aliases_;
  std::optional<int> exact_args_;
  Handler handler_, pre_run_;
  Command* parent_ = nullptr;
  std::vector<std::unique_ptr<Command>> children_;
  FlagSet flags_, persistent_flags_;
  Writer out_, err_;
  mutable Builder build_;
  std::vector<ArgCompleter> arg_completion_;
  bool is_help_command_ = false;
  bool is_complete_command_ = false;
  bool hidden_ = false;
  bool version_requested_ = false;
};

/// Visits root and then every descendant, depth first, subcommands in the order they were added.
void Walk(const Command& root, const std::function<void(const Command&)>& visit);

/// Edit distance between a and b counting insertions, deletions and substitutions of bytes,
/// ignoring ASCII case.
int Levenshtein(std::string_view a, std::string_view b);

}  // namespace keld::cli
