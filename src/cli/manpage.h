// A manual page in man(7) roff, generated from a command tree and a few sections of data.
// Owns ManSection, ManPageOptions, ManPage and the roff escaping it uses.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/command.h"

namespace keld::cli {

/// A section the tree cannot supply (ENVIRONMENT, FILES, EXIT STATUS): a paragraph and terms.
struct ManSection {
  /// The heading, conventionally in capitals.
  std::string title;
  /// An opening paragraph, possibly empty; laid out like a long help.
  std::string text;
  /// Term and description pairs, the term set in bold.
  std::vector<std::pair<std::string, std::string>> entries;
};

/// What the page says besides the tree.
struct ManPageOptions {
  /// The manual section number.
  std::string section = "1";
  /// The footer's date, possibly empty (a generated page stays the same from build to build).
  std::string date;
  /// The footer's source; empty means the root's name and version ("tool 2.0").
  std::string source;
  /// The header's manual title.
  std::string manual = "User Commands";
  /// Sections after COMMANDS, in this order.
  std::vector<ManSection> sections;
};

// Sections: NAME, SYNOPSIS, DESCRIPTION, OPTIONS (the root's), COMMANDS (every command in help
// order: use line, help, aliases, options), then those of `options`. Help texts keep their
// layout: running lines are filled, indented lines shown as typed.
/// The manual page of the tree below `root`.
std::string ManPage(const Command& root, const ManPageOptions& options);

/// Text made safe for a roff text line: backslashes, hyphens, a leading dot or quote, and
/// characters beyond ASCII as \[uXXXX].
std::string RoffEscape(std::string_view text);

}  // namespace keld::cli
