// Quoting of user-typed words inside error messages, so blanks and control characters stay visible.
// Owns Quote (double-quoted text) and QuoteChar (single-quoted character).
#pragma once

#include <string>
#include <string_view>

namespace keld::cli {

/// s in double quotes with backslash escapes for quotes, backslashes, controls and invalid UTF-8.
std::string Quote(std::string_view s);

/// c in single quotes, escaped the same way ('x', '\'', '\t', '\xff').
std::string QuoteChar(char c);

}  // namespace keld::cli
