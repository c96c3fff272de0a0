// The one filter that text from outside passes before it reaches a terminal.
// Colour/style sequences survive; every other control character is shown in a visible form.
#pragma once

#include <string>
#include <string_view>

namespace keld::text {

/// What filtered text does with colour/style (SGR) sequences.
enum class StyleSequences {
  kKeep,  ///< kept, so colours still work
  kShow,  ///< shown in caret form like any other escape ("^[[31m")
};

/// The caret form a C0 control character or DEL is shown in: "^@" for NUL, "^A" to "^_" for
/// 0x01 to 0x1F, "^?" for DEL; empty for any other byte.
std::string_view CaretForm(char c);

/// Makes s harmless for a terminal. Kept: printable text, line feed, tab, a carriage return
/// directly before a line feed, and well-formed SGR sequences (ESC '[' digits/';'/':' 'm') unless
/// `sgr` says to show them. Shown visibly: other C0 controls and DEL in caret form ("^[", "^G",
/// "^?"), C1 controls and the bidirectional overrides as "<U+XXXX>". Invalid UTF-8 becomes
/// U+FFFD. Idempotent.
std::string SanitizeForTerminal(std::string_view s, StyleSequences sgr = StyleSequences::kKeep);

/// True when s would pass SanitizeForTerminal unchanged (a fast path for clean text).
bool IsTerminalSafe(std::string_view s);

/// s made harmless for a place that is one line on a terminal (a row, a cell, a title, an error
/// line): the terminal filter's forms, and line feed, carriage return and tab shown too ("^J",
/// "^M", "^I"), so service text can neither break the line nor forge one. Idempotent.
std::string SanitizeOneLine(std::string_view s, StyleSequences sgr = StyleSequences::kKeep);

}  // namespace keld::text
