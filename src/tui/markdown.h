// Markdown for the terminal: GitHub-flavoured Markdown (tables, strikethrough, autolinks) parsed
// by cmark-gfm and drawn by our own renderer as word-wrapped text in the dark palette.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace keld::tui {

/// The wrapping width of a message body when the caller has no better one.
inline constexpr int kMarkdownWidth = 80;

/// The narrowest width drawn; smaller widths (zero and negative ones too) are raised to it.
inline constexpr int kMarkdownMinWidth = 20;

/// Renders `markdown` for a dark terminal in the process-wide colour profile, wrapped to `width`
/// columns. Every line is indented by two blanks and ends with a line feed; an empty document
/// gives an empty text. Text from the document is neutralised, so the only escape sequences in
/// the result are the renderer's own SGR sequences. Lines fit the width, except code-block lines,
/// which are never wrapped. Documents too large or too deeply nested for the parser to handle in
/// reasonable time are shown as wrapped plain text. Fails only when the parser fails. Safe to
/// call from several threads (their parses take turns).
Result<std::string> RenderMarkdown(std::string_view markdown, int width = kMarkdownWidth);

}  // namespace keld::tui
