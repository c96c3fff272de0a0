#include "cli/command.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ostream>
#include <utility>

#include "cli/completion.h"
#include "cli/quote.h"
#include "text/strings.h"

namespace keld::cli {

namespace {

// True when a short-option token ("-qt", "-t30", "-x") takes the next argument as its value:
// its last letter is an option that needs a value. A letter unknown at this level may belong
// to a subcommand further on; only a lone one ("-x") is assumed to take a value.
bool ShortTokenTakesNext(const Command& cmd, std::string_view token) {
  for (std::size_t j = 1; j < token.size(); ++j) {
    if (token[j] == '=') {
      return false;
    }
    const Flag* f = cmd.FindShortFlag(token[j]);
    if (f == nullptr) {
      return token.size() == 2;
    }
    if (f->kind() != FlagKind::kSwitch) {
      return j + 1 == token.size();
    }
  }
  return false;
}

// True when "--NAME" is the version switch: the root's, when it has a version and no option of
// that name of its own.
bool IsVersionSwitch(const Command& cmd, std::string_view name) {
  return cmd.parent() == nullptr && !cmd.version().empty() && name == "version" &&
         cmd.FindFlag(name) == nullptr;
}

// True when the command appears in help pages and suggestions: it runs something, or some
// subcommand of it does.
bool IsAvailable(const Command& cmd) {
  if (cmd.HasHandler()) {
    return true;
  }
  auto children = cmd.Children();
  return std::any_of(children.begin(), children.end(),
                     [](const Command* c) { return IsAvailable(*c); });
}

// The error for a word that names no subcommand of root, with the likely meant ones.
std::string UnknownCommand(const Command& root, std::string_view word) {
  std::string text = "unknown command " + Quote(word) + " for " + Quote(root.CommandPath());
  std::vector<std::string> suggestions = root.SuggestionsFor(word);
  if (!suggestions.empty()) {
    text += "\n\nDid you mean this?\n";
    for (const auto& name : suggestions) {
      text += "\t" + name + "\n";
    }
  }
  return text;
}

}  // namespace

Command::Command(std::string use, std::string short_help)
    : Command(std::move(use), std::move(short_help), nullptr) {
  AddHelpFlag();
}

// A command with a builder gets even its -h/--help when it is built: until then nothing reads
// its options, and most commands of a run are never built.
Command::Command(std::string use, std::string short_help, Builder build)
    : use_(std::move(use)), short_help_(std::move(short_help)), build_(std::move(build)) {
  name_ = use_.substr(0, use_.find(' '));
}

void Command::AddHelpFlag() { flags_.Switch("help", 'h', false, "help for " + name_); }

Command::~Command() = default;

Command& Command::SetLong(std::string long_help) {
  long_help_ = std::move(long_help);
  return *this;
}

Command& Command::SetAliases(std::vector<std::string> aliases) {
  aliases_ = std::move(aliases);
  return *this;
}

Command& Command::SetExactArgs(int n) {
  exact_args_ = n;
  return *this;
}

Command& Command::SetAnyArgs() {
  exact_args_.reset();
  return *this;
}

Command& Command::SetHandler(Handler handler) {
  handler_ = std::move(handler);
  return *this;
}

Command& Command::SetPersistentPreRun(Handler hook) {
  pre_run_ = std::move(hook);
  return *this;
}

Command& Command::SetVersion(std::string version) {
  version_ = std::move(version);
  return *this;
}

Command& Command::SetOut(Writer out) {
  out_ = std::move(out);
  return *this;
}

Command& Command::SetOut(std::ostream& out) {
  return SetOut([&out](std::string_view text) { out << text; });
}

Command& Command::SetErr(Writer err) {
  err_ = std::move(err);
  return *this;
}

Command& Command::SetErr(std::ostream& err) {
  return SetErr([&err](std::string_view text) { err << text; });
}

Command& Command::AddCommand(std::unique_ptr<Command> child) {
  child->parent_ = this;
  children_.push_back(std::move(child));
  return *children_.back();
}

Command& Command::AddCommand(std::string use, std::string short_help) {
  return AddCommand(std::make_unique<Command>(std::move(use), std::move(short_help)));
}

Command& Command::AddCommand(std::string use, std::string short_help, Builder build) {
  // Not make_unique: this constructor is the tree's own.
  return AddCommand(std::unique_ptr<Command>(
      new Command(std::move(use), std::move(short_help), std::move(build))));
}

void Command::Build() const {
  if (build_) {
    Builder build = std::move(build_);
    build_ = nullptr;
    auto& self = const_cast<Command&>(*this);
    self.AddHelpFlag();
    build(self);
  }
}

Command& Command::AddHelpCommand() {
  Command& help = AddCommand("help [command]", "Help about any command");
  help.is_help_command_ = true;
  help.SetLong("Help provides help for any command in the application.\nSimply type " +
               Root().Name() + " help [path to command] for full details.");
  help.SetHandler([](Command& cmd, const std::vector<std::string>& args) -> Status {
    Command& root = cmd.Root();
    Found found = root.Find(args);
    // The topic is named like a command line: an unknown first word is the same error.
    if (found.cmd == &root && found.stray && !root.children_.empty()) {
      return Fail(Error::With(UnknownCommand(root, *found.stray), ErrUnknownCommand{}));
    }
    found.cmd->WriteOut(found.cmd->HelpPage());
    return {};
  });
  return help;
}

Command& Command::AddCompleteCommand() {
  Command& complete = AddCommand("__complete", "Print the candidates that complete a command line");
  complete.is_complete_command_ = true;
  complete.SetHidden().SetHandler([](Command& cmd, const std::vector<std::string>& words) {
    std::string out;
    for (const Candidate& c : Complete(cmd.Root(), words)) {
      out += c.word;
      if (!c.description.empty()) {
        out += '\t' + c.description;
      }
      out += '\n';
    }
    cmd.WriteOut(out);
    return Status{};
  });
  return complete;
}

Command& Command::SetHidden() {
  hidden_ = true;
  return *this;
}

Command& Command::SetArgCompletion(std::vector<ArgCompleter> completers) {
  arg_completion_ = std::move(completers);
  return *this;
}

Command& Command::Root() {
  Command* c = this;
  while (c->parent_ != nullptr) {
    c = c->parent_;
  }
  return *c;
}

std::vector<Command*> Command::Children() const {
  std::vector<Command*> out;
  out.reserve(children_.size());
  for (const auto& c : children_) {
    c->Build();
    out.push_back(c.get());
  }
  return out;
}

std::vector<Command*> Command::ListedChildren() const {
  for (const auto& c : children_) {
    c->Build();
  }
  return ListedNow();
}

std::vector<Command*> Command::ListedNow() const {
  std::vector<Command*> out;
  for (const auto& c : children_) {
    if (!c->hidden_ && (c->build_ || IsAvailable(*c))) {
      out.push_back(c.get());
    }
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const Command* a, const Command* b) { return a->Name() < b->Name(); });
  return out;
}

std::string Command::CommandPath() const {
  return parent_ == nullptr ? name_ : parent_->CommandPath() + " " + name_;
}

std::string Command::UseLine() const {
  std::string line = parent_ == nullptr ? use_ : parent_->CommandPath() + " " + use_;
  // Every command has options: at least -h/--help.
  if (line.find("[flags]") == std::string::npos) {
    line += " [flags]";
  }
  return line;
}

// Standard output and error are written through stdio rather than the iostreams, whose set-up
// (every locale facet) would otherwise run at each start of a program that prints only text.
void Command::WriteOut(std::string_view text) const {
  for (const Command* c = this; c != nullptr; c = c->parent_) {
    if (c->out_) {
      c->out_(text);
      return;
    }
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
}

void Command::WriteErr(std::string_view text) const {
  for (const Command* c = this; c != nullptr; c = c->parent_) {
    if (c->err_) {
      c->err_(text);
      return;
    }
  }
  std::fwrite(text.data(), 1, text.size(), stderr);
}

Flag* Command::FindFlag(std::string_view name) const {
  if (Flag* f = flags_.Find(name)) {
    return f;
  }
  for (const Command* c = this; c != nullptr; c = c->parent_) {
    if (Flag* f = c->persistent_flags_.Find(name)) {
      return f;
    }
  }
  return nullptr;
}

Flag* Command::FindShortFlag(char short_name) const {
  if (Flag* f = flags_.FindShort(short_name)) {
    return f;
  }
  for (const Command* c = this; c != nullptr; c = c->parent_) {
    if (Flag* f = c->persistent_flags_.FindShort(short_name)) {
      return f;
    }
  }
  return nullptr;
}

bool Command::Changed(std::string_view name) const {
  const Flag* f = FindFlag(name);
  return f != nullptr && f->changed();
}

std::vector<const Flag*> Command::ListFlags(FlagScope scope) const {
  std::vector<const Flag*> own;
  for (const auto& f : flags_.all()) {
    own.push_back(f.get());
  }
  for (const auto& f : persistent_flags_.all()) {
    own.push_back(f.get());
  }
  std::vector<const Flag*> out;
  if (scope != FlagScope::kInherited) {
    out = own;
  }
  if (scope != FlagScope::kOwn) {
    std::vector<std::string_view> seen;
    for (const Flag* f : own) {
      seen.push_back(f->name());
    }
    for (const Command* c = parent_; c != nullptr; c = c->parent_) {
      for (const auto& f : c->persistent_flags_.all()) {
        // A nearer option of the same name shadows this one.
        if (std::find(seen.begin(), seen.end(), f->name()) != seen.end()) {
          continue;
        }
        seen.push_back(f->name());
        out.push_back(f.get());
      }
    }
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const Flag* a, const Flag* b) { return a->name() < b->name(); });
  return out;
}

int Levenshtein(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return std::tolower(static_cast<unsigned char>(c)); };
  std::vector<int> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) {
    row[j] = static_cast<int>(j);
  }
  for (std::size_t i = 1; i <= a.size(); ++i) {
    int diagonal = row[0];
    row[0] = static_cast<int>(i);
    for (std::size_t j = 1; j <= b.size(); ++j) {
      int above = row[j];
      int cost = lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1;
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + cost});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::vector<std::string> Command::SuggestionsFor(std::string_view word) const {
  std::string lower_word = text::AsciiLower(word);
  std::vector<std::string> out;
  for (const auto& c : children_) {
    if (c->is_help_command_ || c->hidden_ || !(c->build_ || IsAvailable(*c))) {
      continue;
    }
    if (Levenshtein(word, c->Name()) <= 2 || text::AsciiLower(c->Name()).starts_with(lower_word)) {
      out.push_back(c->Name());
    }
  }
  return out;
}

Command::Found Command::Find(const std::vector<std::string>& args) {
  Found found;
  found.cmd = this;
  std::vector<bool> is_command_word(args.size(), false);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") {
      break;
    }
    if (a.starts_with("--")) {
      // "--name value": skip the value too, unless the option is a known switch.
      if (a.find('=') == std::string::npos) {
        std::string_view name = std::string_view(a).substr(2);
        const Flag* f = found.cmd->FindFlag(name);
        if ((f == nullptr && !IsVersionSwitch(*found.cmd, name)) ||
            (f != nullptr && f->kind() != FlagKind::kSwitch)) {
          ++i;
        }
      }
      continue;
    }
    if (a.starts_with('-') && a.size() > 1) {
      if (ShortTokenTakesNext(*found.cmd, a)) {
        ++i;
      }
      continue;
    }
    if (a.empty() || a == "-") {
      continue;
    }
    Command* next = nullptr;
    for (const auto& c : found.cmd->children_) {
      if (c->Name() == a ||
          std::find(c->aliases_.begin(), c->aliases_.end(), a) != c->aliases_.end()) {
        next = c.get();
        break;
      }
    }
    if (next == nullptr) {
      found.stray = a;
      break;
    }
    next->Build();
    found.cmd = next;
    is_command_word[i] = true;
  }
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (!is_command_word[i]) {
      found.rest.push_back(args[i]);
    }
  }
  return found;
}

// With `lenient` the parse never fails, for completion: an unknown option, a bad value or one
// missing at the end is passed over as the command line would be read once complete, and where
// the words ended is recorded there.
Status Command::ParseFlags(const std::vector<std::string>& args,
                           std::vector<std::string>& positional, ParseEnd* lenient) {
  // An option whose value would be the next word: takes it, or records that it is still missing.
  auto takes_next = [&](std::size_t& i, const Flag* f) -> std::optional<std::string_view> {
    if (i + 1 < args.size()) {
      return args[++i];
    }
    if (lenient != nullptr) {
      lenient->value_pending = true;
      lenient->pending = f;
    }
    return std::nullopt;
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") {
      positional.insert(positional.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                        args.end());
      if (lenient != nullptr) {
        lenient->only_args = true;
      }
      return {};
    }
    if (a.size() < 2 || a[0] != '-') {
      positional.push_back(a);
      continue;
    }
    if (a[1] == '-') {
      std::string_view name = std::string_view(a).substr(2);
      std::optional<std::string_view> value;
      if (auto eq = name.find('='); eq != std::string_view::npos) {
        value = name.substr(eq + 1);
        name = name.substr(0, eq);
      }
      Flag* f = name.starts_with('-') || name.empty() ? nullptr : FindFlag(name);
      if (f == nullptr && !value && IsVersionSwitch(*this, name)) {
        version_requested_ = true;
        continue;
      }
      if (f == nullptr && lenient != nullptr) {
        // As the command search reads it: an unknown option takes the next word.
        if (!value) {
          takes_next(i, nullptr);
        }
        continue;
      }
      if (name.starts_with('-') || (name.empty() && value)) {
        return Fail("bad flag syntax: " + a);
      }
      if (f == nullptr) {
        return Fail("unknown flag: --" + std::string(name));
      }
      if (!value && f->kind() == FlagKind::kSwitch) {
        value = "true";
      } else if (!value) {
        value = takes_next(i, f);
        if (!value) {
          return lenient != nullptr ? Status{} : Fail("flag needs an argument: " + a);
        }
      }
      if (auto st = f->Set(*value); !st && lenient == nullptr) {
        return st;
      }
      continue;
    }
    // One or more short forms: "-q", "-qi", "-t30", "-t=30", "-t 30".
    std::string_view shorts = std::string_view(a).substr(1);
    while (!shorts.empty()) {
      Flag* f = FindShortFlag(shorts[0]);
      if (f == nullptr && lenient != nullptr) {
        // A lone unknown letter takes the next word; in a group it ends the group.
        if (a.size() == 2) {
          takes_next(i, nullptr);
        }
        break;
      }
      if (f == nullptr) {
        return Fail("unknown shorthand flag: " + QuoteChar(shorts[0]) + " in -" +
                    std::string(shorts));
      }
      std::optional<std::string_view> value;
      std::string_view remaining;
      if (shorts.size() > 2 && shorts[1] == '=') {
        value = shorts.substr(2);
      } else if (f->kind() == FlagKind::kSwitch) {
        value = "true";
        remaining = shorts.substr(1);
      } else if (shorts.size() > 1) {
        value = shorts.substr(1);
      } else if (value = takes_next(i, f); !value) {
        if (lenient != nullptr) {
          return {};
        }
        return Fail("flag needs an argument: " + QuoteChar(shorts[0]) + " in -" +
                    std::string(shorts));
      }
      if (auto st = f->Set(*value); !st && lenient == nullptr) {
        return st;
      }
      shorts = remaining;
    }
  }
  return {};
}

Status Command::Dispatch(const std::vector<std::string>& args) {
  Found found = Find(args);
  Command& cmd = *found.cmd;
  // Below a group an unknown word is left to the group (which shows its help); at the top it
  // is a mistyped command.
  if (&cmd == this && found.stray && !children_.empty()) {
    return Fail(Error::With(UnknownCommand(*this, *found.stray), ErrUnknownCommand{}));
  }
  // The completion command reads its words itself: they are a command line, not its options.
  if (cmd.is_complete_command_) {
    return cmd.handler_(cmd, found.rest);
  }
  std::vector<std::string> positional;
  cmd.version_requested_ = false;
  if (auto st = cmd.ParseFlags(found.rest, positional); !st) {
    return st;
  }
  if (!cmd.flags_.Find("help")->on() && cmd.version_requested_) {
    cmd.WriteOut(cmd.Name() + " " + cmd.version_ + "\n");
    return {};
  }
  if (cmd.flags_.Find("help")->on() || !cmd.HasHandler()) {
    cmd.WriteOut(cmd.HelpPage());
    return {};
  }
  if (cmd.exact_args_ && static_cast<std::size_t>(*cmd.exact_args_) != positional.size()) {
    char buf[80];
    std::snprintf(buf, sizeof buf, "accepts %d arg(s), received %zu", *cmd.exact_args_,
                  positional.size());
    return Fail(buf);
  }
  for (Command* c = &cmd; c != nullptr; c = c->parent_) {
    if (c->pre_run_) {
      if (auto st = c->pre_run_(cmd, positional); !st) {
        return st;
      }
      break;
    }
  }
  return cmd.handler_(cmd, positional);
}

void Command::ResetFlags() {
  for (const auto& f : flags_.all()) {
    f->Reset();
  }
  for (const auto& f : persistent_flags_.all()) {
    f->Reset();
  }
  for (const auto& child : children_) {
    child->ResetFlags();
  }
}

Status Command::Execute(const std::vector<std::string>& args) {
  Command& root = Root();
  root.ResetFlags();
  return root.Dispatch(args);
}

void Walk(const Command& root, const std::function<void(const Command&)>& visit) {
  visit(root);
  for (const Command* child : root.Children()) {
    Walk(*child, visit);
  }
}

}  // namespace keld::cli
