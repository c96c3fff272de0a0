/*
 * Assembles each line of the plain output form as one string, passing caller text through OneLine
 * before any styling, then hands it to Out or Err in a single Write.
 */
#include "output/output.h"

#include "text/terminal_filter.h"
#include "text/width.h"

namespace keld::output {

std::string OneLine(std::string_view value, const Stream& to) {
  return to.IsTerminal() ? text::SanitizeOneLine(value) : std::string(value);
}

void KV(std::string_view label, std::string_view value) {
  // Padding comes before Dim, so escape codes don't count toward the 12: "Key" gains nine spaces,
  // while a 14-byte label gets none.
  std::string line = "  " + Dim(text::PadBytes(OneLine(label), 12)) + "  ";
  line += OneLine(value);
  line += '\n';
  Out().Write(line);
}

void KV(std::string_view label, std::int64_t value) { KV(label, std::to_string(value)); }
void KV(std::string_view label, int value) { KV(label, std::to_string(value)); }
void KV(std::string_view label, bool value) { KV(label, value ? "true" : "false"); }
// Without this overload a string literal would convert to bool, and the bool overload would call
// itself forever.
void KV(std::string_view label, const char* value) { KV(label, std::string_view(value)); }

namespace {
void Mark(Stream& s, const std::string& mark, std::string_view message) {
  std::string line = mark + " ";
  line += OneLine(message, s);
  line += '\n';
  s.Write(line);
}
}  // namespace

void Success(std::string_view message) { Mark(Out(), Green("✓"), message); }
// kErr makes the colour follow standard error's own level, even when standard output is piped.
void Error(std::string_view message) { Mark(Err(), Red("✗", Target::kErr), message); }
void Warn(std::string_view message) { Mark(Err(), Yellow("!", Target::kErr), message); }

void Header(std::string_view text) { Out().Write(Bold(OneLine(text)) + "\n"); }

void Separator() {
  std::string rule;
  for (int i = 0; i < 40; ++i) {
    rule += "─";
  }
  Out().Write(Dim(rule) + "\n");
}

std::string Deref(const std::optional<std::string>& s) { return s.value_or(""); }

}  // namespace keld::output
