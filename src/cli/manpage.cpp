/*
 * Turns a command tree into man(7) roff text. ManPage writes the header and the root's own
 * sections, CommandSections then walks the listed commands below it, and the caller's sections
 * come last. Help texts pass through Block, which keeps their layout, or Running, which flattens
 * them; both split with Lines and escape each line. Font marks such as \fB are added outside
 * RoffEscape, since escaping them would print them as text.
 */
#include "cli/manpage.h"

#include <algorithm>
#include <cstdio>

#include "text/strings.h"
#include "text/utf8.h"

namespace keld::cli {
namespace {

// Splits at newlines and keeps empty pieces: "a\n" gives "a" and "", and empty text gives one
// empty line. The last piece sets start to size + 1, which ends the loop.
std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      end = text.size();
    }
    std::string line(text.substr(start, end - start));
    // A line of nothing but blanks becomes empty here, so Block sees it as a paragraph break.
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) {
      line.pop_back();
    }
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

bool Indented(const std::string& line) {
  return !line.empty() && (line[0] == ' ' || line[0] == '\t');
}

// A macro argument in double quotes.
std::string Arg(std::string_view text) {
  std::string out = "\"";
  // Escaping comes first: done afterwards, it would turn the backslash of \(dq into \e. A bare
  // double quote would end the argument early.
  for (char c : RoffEscape(text)) {
    if (c == '"') {
      out += "\\(dq";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// A help text laid out as it reads in a terminal: paragraphs apart, running lines filled by the
// formatter, indented lines (examples, tables of keys) kept exactly as typed.
std::string Block(std::string_view text) {
  std::vector<std::string> lines = Lines(text);
  std::string out;
  bool in_paragraph = false;
  bool literal = false;
  for (const std::string& line : lines) {
    if (line.empty()) {
      // Filling is turned back on before the next paragraph starts. Several empty lines in a row
      // make one break, because .PP is written only when the next text line arrives.
      if (literal) {
        out += ".fi\n";
        literal = false;
      }
      in_paragraph = false;
      continue;
    }
    if (!in_paragraph) {
      out += ".PP\n";
      in_paragraph = true;
    }
    // A request is written only where the indentation changes: "Examples:" followed by two
    // indented lines gets one .nf between the first and second line.
    if (Indented(line) != literal) {
      out += literal ? ".fi\n" : ".nf\n";
      literal = !literal;
    }
    out += RoffEscape(line) + "\n";
  }
  if (literal) {
    out += ".fi\n";
  }
  return out;
}

// One running paragraph's text lines, none of them starting with a blank.
std::string Running(std::string_view text) {
  std::string out;
  for (std::string line : Lines(text)) {
    // A leading blank would make the formatter break the line, and an empty line would add space
    // inside the entry, so both are dropped.
    line.erase(0, line.find_first_not_of(" \t"));
    if (!line.empty()) {
      out += RoffEscape(line) + "\n";
    }
  }
  return out;
}

// .TP takes the next line as the tag and what follows as the indented body, so the whole head must
// stay on one line. An option count with short name n and type int gives \fB\-n\fR,
// \fB\-\-count\fR \fIint\fR.
std::string FlagEntry(const Flag& f) {
  std::string head;
  if (f.short_name() != '\0') {
    head += "\\fB" + RoffEscape(std::string("-") + f.short_name()) + "\\fR, ";
  }
  head += "\\fB" + RoffEscape("--" + f.name()) + "\\fR";
  if (!f.TypeName().empty()) {
    head += " \\fI" + RoffEscape(f.TypeName()) + "\\fR";
  }
  std::string help = f.help();
  // Joined before Running so that the default is escaped along with the help.
  if (!f.DefaultIsZero()) {
    help += " (default " + f.DefaultText() + ")";
  }
  return ".TP\n" + head + "\n" + Running(help);
}

// The usage lines of a command, as its help page shows them, the command path in bold.
std::string Synopsis(const Command& cmd) {
  std::string path = "\\fB" + RoffEscape(cmd.CommandPath()) + "\\fR";
  std::string out = ".nf\n";
  if (cmd.HasHandler()) {
    // Relies on the use line starting with the command path: cutting "tool run" from "tool run
    // <job> [flags]" leaves " <job> [flags]". A use line shorter than the path would make substr
    // throw.
    std::string rest = cmd.UseLine().substr(cmd.CommandPath().size());
    out += path + RoffEscape(rest) + "\n";
  }
  if (!cmd.ListedChildren().empty()) {
    out += path + " [command]\n";
  }
  return out + ".fi\n";
}

// Writes a command before its children, depth first: box store, then box store close and box store
// open. The headings are all on one level, so each carries the full path.
void CommandSections(const Command& cmd, std::string& out) {
  for (const Command* child : cmd.ListedChildren()) {
    out += ".SS " + Arg(child->CommandPath()) + "\n";
    out += Synopsis(*child);
    out += Block(child->long_help().empty() ? child->short_help() : child->long_help());
    if (!child->aliases().empty()) {
      std::string names;
      for (const auto& a : child->aliases()) {
        names += (names.empty() ? "" : ", ") + ("\\fB" + RoffEscape(a) + "\\fR");
      }
      out += ".PP\n" + std::string(child->aliases().size() == 1 ? "Alias: " : "Aliases: ") + names +
             "\n";
    }
    // -h/--help belongs to every command; OPTIONS describes it once.
    std::vector<const Flag*> own;
    for (const Flag* f : child->ListFlags(FlagScope::kOwn)) {
      if (f->name() != "help") {
        own.push_back(f);
      }
    }
    if (!own.empty()) {
      out += ".PP\nOptions:\n";
      for (const Flag* f : own) {
        out += FlagEntry(*f);
      }
    }
    CommandSections(*child, out);
  }
}

}  // namespace

std::string RoffEscape(std::string_view text) {
  std::string out;
  bool line_start = true;
  for (std::size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // A dot or quote at the start of a line would be read as a request; \& prints nothing and
    // prevents that. The text's first character counts as a line start, wherever the caller puts
    // the result.
    if (line_start && (c == '.' || c == '\'')) {
      out += "\\&";
    }
    line_start = c == '\n';
    if (c >= 0x80) {
      text::Decoded d = text::DecodeAt(text, i);
      if (d.valid) {
        char buf[16];
        // Four digits at least, more when needed: U+00E9 gives \[u00E9] and U+1F600 gives
        // \[u1F600].
        std::snprintf(buf, sizeof buf, "\\[u%04X]", static_cast<unsigned>(d.cp));
        out += buf;
      } else {
        out += '?';
      }
      i += static_cast<std::size_t>(d.len);
      continue;
    }
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      // A plain hyphen may be set as a typographic one, which would spoil options copied from the
      // page.
      out += "\\-";
    } else if (c == '\n' || c == '\t' || c >= 0x20) {
      out += static_cast<char>(c);
    } else {
      out += '?';  // other control characters mean nothing to the formatter
    }
    ++i;
  }
  return out;
}

std::string ManPage(const Command& root, const ManPageOptions& options) {
  std::string out;
  out += ".\\\" Generated from the command tree of " + root.Name() +
         "; change the program, not this page.\n";
  std::string source = options.source;
  if (source.empty()) {
    source = root.version().empty() ? root.Name() : root.Name() + " " + root.version();
  }
  out += ".TH " + Arg(text::AsciiUpper(root.Name())) + " " + Arg(options.section) + " " +
         Arg(options.date) + " " + Arg(source) + " " + Arg(options.manual) + "\n";
  out += ".SH NAME\n";
  out += RoffEscape(root.Name()) + " \\- " + Running(root.short_help());
  // Running ends its lines itself but returns nothing for an empty help. Without this newline the
  // SYNOPSIS request would be glued to the NAME line.
  if (root.short_help().empty()) {
    out += "\n";
  }
  out += ".SH SYNOPSIS\n" + Synopsis(root);
  out += ".SH DESCRIPTION\n";
  out += Block(root.long_help().empty() ? root.short_help() : root.long_help());
  if (auto flags = root.ListFlags(FlagScope::kAll); !flags.empty()) {
    out += ".SH OPTIONS\n";
    if (!root.ListedChildren().empty()) {
      // Only persistent options reach the subcommands (-h/--help is every command's own).
      const auto& local = root.Flags().all();
      // True for an empty list as well, so a root with no local options gets the first sentence; a
      // single local option other than help selects the second.
      bool all_persistent = std::all_of(local.begin(), local.end(),
                                        [](const auto& f) { return f->name() == "help"; });
      out += all_persistent
                 ? "Every command accepts these options, before or after its arguments.\n"
                 : "These options belong to " + RoffEscape(root.Name()) +
                       " itself; each command below lists its own.\n";
    }
    for (const Flag* f : flags) {
      out += FlagEntry(*f);
    }
  }
  if (!root.ListedChildren().empty()) {
    out += ".SH COMMANDS\n";
    CommandSections(root, out);
  }
  for (const ManSection& s : options.sections) {
    out += ".SH " + Arg(s.title) + "\n";
    if (!s.text.empty()) {
      out += Block(s.text);
    }
    for (const auto& [term, desc] : s.entries) {
      out += ".TP\n\\fB" + RoffEscape(term) + "\\fR\n" + Running(desc);
    }
  }
  return out;
}

}  // namespace keld::cli
