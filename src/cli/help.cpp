// Help pages: the layout of the description, usage, aliases, subcommands and option blocks.
#include <algorithm>
#include <string>

#include "cli/command.h"
#include "text/width.h"

namespace keld::cli {
namespace {

// Names in "Available Commands:" take at least this many columns, so short ones still line up
// with the usual layout.
constexpr int kMinNamePadding = 11;

std::string TrimRight(std::string s) {
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r')) {
    s.pop_back();
  }
  return s;
}

// One line per option, help texts aligned three columns after the longest name part:
// "  -t, --timeout int   Timeout in seconds (default 30)".
std::string FlagLines(const std::vector<const Flag*>& flags) {
  std::vector<std::string> heads;
  int width = 0;
  for (const Flag* f : flags) {
    std::string head = f->short_name() != '\0' ? std::string("  -") + f->short_name() + ", --"
                                               : std::string("      --");
    head += f->name();
    if (!f->TypeName().empty()) {
      head += " ";
      head += f->TypeName();
    }
    width = std::max(width, text::DisplayWidth(head));
    heads.push_back(std::move(head));
  }
  std::string out;
  for (std::size_t i = 0; i < flags.size(); ++i) {
    std::string line = text::PadColumns(heads[i], width) + "   " + flags[i]->help();
    if (!flags[i]->DefaultIsZero()) {
      line += " (default " + flags[i]->DefaultText() + ")";
    }
    if (i > 0) {
      out += "\n";
    }
    out += TrimRight(std::move(line));
  }
  return out;
}

}  // namespace

std::string Command::HelpPage() const {
  Build();
  std::string page = TrimRight(long_help_.empty() ? short_help_ : long_help_);
  if (!page.empty()) {
    page += "\n\n";
  }
  if (HasHandler() || !children_.empty()) {
    page += UsageText();
  }
  return page;
}

std::string Command::UsageText() const {
  std::vector<Command*> listed = ListedNow();  // names and short help: builds nothing
  std::string out = "Usage:";
  if (HasHandler()) {
    out += "\n  " + UseLine();
  }
  if (!listed.empty()) {
    out += "\n  " + CommandPath() + " [command]";
  }
  if (!aliases_.empty()) {
    out += "\n\nAliases:\n  " + name_;
    for (const auto& a : aliases_) {
      out += ", " + a;
    }
  }
  if (!listed.empty()) {
    int pad = kMinNamePadding;
    for (const auto& c : children_) {
      pad = std::max(pad, text::DisplayWidth(c->Name()));
    }
    out += "\n\nAvailable Commands:";
    for (const Command* c : listed) {
      out += TrimRight("\n  " + text::PadColumns(c->Name(), pad) + " " + c->short_help());
    }
  }
  if (auto own = ListFlags(FlagScope::kOwn); !own.empty()) {
    out += "\n\nFlags:\n" + FlagLines(own);
  }
  if (auto inherited = ListFlags(FlagScope::kInherited); !inherited.empty()) {
    out += "\n\nGlobal Flags:\n" + FlagLines(inherited);
  }
  if (!listed.empty()) {
    out +=
        "\n\nUse \"" + CommandPath() + " [command] --help\" for more information about a command.";
  }
  return out + "\n";
}

}  // namespace keld::cli
