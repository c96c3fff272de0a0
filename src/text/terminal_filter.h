// The one filter that text from outside passes before it reaches a terminal.
// Colour/style sequences survive; every other control character is shown in a visible form.
#pragma once

#include <string>
#include <string_view>

namespace keld::text {

/// Makes s harmless for a terminal. Kept: printable text, line feed, tab, a carriage return
/// directly before a line feed, and well-formed SGR sequences (ESC '[' digits/';'/':' 'm').
/// Shown visibly: other C0 controls and DEL in caret form ("^[", "^G", "^?"), C1 controls and
/// the bidirectional overrides as "<U+XXXX>". Invalid UTF-8 becomes U+FFFD. Idempotent.
std::string SanitizeForTerminal(std::string_view s);

/// True when s would pass SanitizeForTerminal unchanged (a fast path for clean text).
bool IsTerminalSafe(std::string_view s);

}  // namespace keld::text
