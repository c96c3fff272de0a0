// The palette, the package styles and the small block renderers of the styled output form:
// cards, label/value lines, success and warning lines. Renderers return text and print nothing;
// what goes on one line (titles, labels, values, messages) takes its one-line form for standard
// output (output::OneLine), so a frame is measured on what a terminal shows.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "style/style.h"

namespace keld::tui {

/// Brand word, titles, highlighted values, the spinner, the progress fill, table headers.
inline constexpr std::string_view ColorAccent = "#8b5cf6";
/// Labels, hints, secondary text, separators, every second table row.
inline constexpr std::string_view ColorMuted = "#a1a1aa";
/// Ordinary text of tables and dashboard tabs.
inline constexpr std::string_view ColorText = "#e4e4e7";
/// Errors and the expired marker.
inline constexpr std::string_view ColorError = "#ef4444";
/// Card borders and rules.
inline constexpr std::string_view ColorBorder = "#2e2e35";
/// Warnings, the new password, expiry in less than five minutes.
inline constexpr std::string_view ColorWarning = "#eab308";
/// Success marks and positive values.
inline constexpr std::string_view ColorSuccess = "#22c55e";

// Constants, so they are ready before any code runs and safe to read from any thread.
/// The title line of a card; the subject line of a message.
inline constexpr style::Style TitleStyle = style::Style().Foreground(ColorAccent).Bold(true);
/// The frame of a card: rounded border in the border colour, padding (1, 2).
inline constexpr style::Style CardStyle =
    style::Style().WithBorder(style::kRoundedBorder).BorderForeground(ColorBorder).Padding(1, 2);
/// Labels and secondary text.
inline constexpr style::Style MutedStyle = style::Style().Foreground(ColorMuted);
/// Success marks.
inline constexpr style::Style SuccessStyle = style::Style().Foreground(ColorSuccess).Bold(true);
/// The expired marker.
inline constexpr style::Style ErrorStyle = style::Style().Foreground(ColorError).Bold(true);
/// Warning marks and the new password.
inline constexpr style::Style WarningStyle = style::Style().Foreground(ColorWarning).Bold(true);
/// Highlighted values: addresses, names, codes.
inline constexpr style::Style AccentStyle = style::Style().Foreground(ColorAccent);
/// The dashboard's footer line.
inline constexpr style::Style FooterStyle = style::Style().Foreground(ColorMuted).Padding(0, 1);

/// A label and its value.
using KV = std::pair<std::string, std::string>;

/// `title` in TitleStyle, a blank line, then `body`, framed with CardStyle; no trailing line end.
std::string RenderCard(std::string_view title, std::string_view body);

/// Two blanks, `label` padded to 14 characters in MutedStyle, then `value` unchanged.
std::string RenderKV(std::string_view label, std::string_view value);

/// RenderKV of every pair joined by "\n", without a line end after the last.
std::string RenderKVBlock(const std::vector<KV>& pairs);

/// "✓" in SuccessStyle, a blank and `message`.
std::string RenderSuccess(std::string_view message);

/// "!" in WarningStyle, a blank and `message`.
std::string RenderWarn(std::string_view message);

}  // namespace keld::tui
