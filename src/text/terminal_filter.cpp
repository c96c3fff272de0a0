/*
 * Replaces control characters and invalid bytes by visible forms and copies the rest. Walk does
 * the scanning for all three filters: it reports runs of passing text as offsets and each rejected
 * character as its replacement, and the callbacks build the output or just note that something was
 * rejected. Passes decides whether line breaks, tabs and SGR sequences go through. The
 * replacements are themselves passing text, so a second run changes nothing.
 */
#include "text/terminal_filter.h"

#include <array>
#include <cstdio>

#include "text/utf8.h"

namespace keld::text {
namespace {

// "^@^A…^_" for 0x00-0x1F, then "^?" for DEL: two bytes each.
constexpr auto kCaretForms = [] {
  std::array<char, 2 * 33> forms{};
  for (std::size_t c = 0; c < 33; ++c) {
    forms[2 * c] = '^';
    // Adding 0x40 gives the caret letter: 0x1B becomes 0x5B, which is '['. Slot 32 belongs to DEL,
    // not to the space.
    forms[2 * c + 1] = c < 32 ? static_cast<char>(c + 0x40) : '?';
  }
  return forms;
}();

// Length of a well-formed SGR sequence at s[i], or 0.
std::size_t SGRLength(std::string_view s, std::size_t i) {
  // The shortest sequence, ESC '[' 'm', has three bytes.
  if (i + 2 >= s.size() || s[i] != '\x1b' || s[i + 1] != '[') {
    return 0;
  }
  for (std::size_t j = i + 2; j < s.size(); ++j) {
    char c = s[j];
    if (c == 'm') {
      return j - i + 1;
    }
    if (!((c >= '0' && c <= '9') || c == ';' || c == ':')) {
      return 0;
    }
  }
  return 0;
}

bool IsHiddenCodePoint(char32_t cp) {
  return (cp >= 0x80 && cp <= 0x9F) || (cp >= 0x202A && cp <= 0x202E) ||
         (cp >= 0x2066 && cp <= 0x2069);
}

// What passes a walk besides printable text.
struct Passes {
  bool breaks = true;  // line feed, tab, carriage return before a line feed
  bool sgr = true;     // colour/style sequences
};

// Walks s and calls `plain(begin, end)` for runs that pass and `replace(text)` for the rest.
template <class Plain, class Replace>
void Walk(std::string_view s, Passes passes, Plain plain, Replace replace) {
  // run is where the pending passing text starts. For "a\x1b]b" the ESC at 1 flushes bytes 0 to 1,
  // is replaced by "^[" and moves run to 2; "]b" goes out with the last flush.
  std::size_t run = 0;
  std::size_t i = 0;
  auto flush = [&](std::size_t end) {
    if (end > run) {
      plain(run, end);
    }
  };
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c < 0x7F) {
      ++i;
      continue;
    }
    if (passes.breaks &&
        (c == '\n' || c == '\t' || (c == '\r' && i + 1 < s.size() && s[i + 1] == '\n'))) {
      ++i;
      continue;
    }
    // This test must come before the one for C0 controls, which would otherwise take the ESC of a
    // kept sequence.
    if (c == 0x1b && passes.sgr) {
      if (std::size_t n = SGRLength(s, i); n > 0) {
        i += n;
        continue;
      }
    }
    if (c < 0x80) {  // remaining C0 controls and DEL
      flush(i);
      replace(CaretForm(static_cast<char>(c)));
      run = ++i;
      continue;
    }
    Decoded d = DecodeAt(s, i);
    if (!d.valid) {
      flush(i);
      replace("\xEF\xBF\xBD");
      run = ++i;
      continue;
    }
    if (IsHiddenCodePoint(d.cp)) {
      flush(i);
      // buf lives only in this block, so replace has to copy the text before it returns.
      char buf[16];
      std::snprintf(buf, sizeof buf, "<U+%04X>", static_cast<unsigned>(d.cp));
      replace(buf);
      i += static_cast<std::size_t>(d.len);
      run = i;
      continue;
    }
    i += static_cast<std::size_t>(d.len);
  }
  flush(i);
}

}  // namespace

std::string_view CaretForm(char c) {
  // Where char is signed, bytes from 0x80 up are negative; unconverted, they would pass for
  // controls and index before the table.
  auto u = static_cast<unsigned char>(c);
  if (u >= 0x20 && u != 0x7F) {
    return {};
  }
  std::size_t at = u == 0x7F ? 32 : u;
  return std::string_view(kCaretForms.data() + 2 * at, 2);
}

std::string SanitizeForTerminal(std::string_view s, StyleSequences sgr) {
  std::string out;
  out.reserve(s.size());
  Walk(
      s, Passes{.sgr = sgr == StyleSequences::kKeep},
      [&](std::size_t b, std::size_t e) { out.append(s.substr(b, e - b)); },
      [&](std::string_view r) { out.append(r); });
  return out;
}

bool IsTerminalSafe(std::string_view s) {
  bool safe = true;
  Walk(
      s, Passes{}, [](std::size_t, std::size_t) {}, [&](std::string_view) { safe = false; });
  return safe;
}

std::string SanitizeOneLine(std::string_view s, StyleSequences sgr) {
  std::string out;
  out.reserve(s.size());
  Walk(
      s, Passes{.breaks = false, .sgr = sgr == StyleSequences::kKeep},
      [&](std::size_t b, std::size_t e) { out.append(s.substr(b, e - b)); },
      [&](std::string_view r) { out.append(r); });
  return out;
}

}  // namespace keld::text
