// What the styled forms look like once drawn, for comparing terminal output in tests:
// the text after the spinner, the visible text without escapes, cards and label/value rows.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

namespace keld::e2e {

// What is left once the spinner has gone: the runner erases its line and shows the cursor
// again before the command prints its result.
inline std::string AfterSpinner(const std::string& out) {
  auto at = out.rfind("\x1b[?25h");
  return at == std::string::npos ? out : out.substr(at + 6);
}

// The text a terminal shows, without carriage returns and escape sequences.
inline std::string Visible(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\x1b' && i + 1 < s.size() && s[i + 1] == '[') {
      i += 2;
      while (i < s.size() && !(s[i] >= '@' && s[i] <= '~')) {
        ++i;
      }
      continue;
    }
    if (s[i] != '\r') {
      out += s[i];
    }
  }
  return out;
}

// A card as the styled form draws it without colour: rounded frame, one padding line above and
// below, two blanks either side of content padded to its widest line.
inline std::string Card(const std::vector<std::string>& lines) {
  auto width = [](const std::string& s) {
    std::size_t n = 0;
    for (unsigned char c : s) {
      n += (c & 0xC0) != 0x80;
    }
    return n;
  };
  std::size_t inner = 0;
  for (const auto& l : lines) {
    inner = std::max(inner, width(l));
  }
  auto rule = [&](const char* l, const char* r) {
    std::string s = l;
    for (std::size_t i = 0; i < inner + 4; ++i) {
      s += "─";
    }
    return s + r + "\n";
  };
  std::string out = rule("╭", "╮") + "│" + std::string(inner + 4, ' ') + "│\n";
  for (const auto& l : lines) {
    out += "│  " + l + std::string(inner - width(l), ' ') + "  │\n";
  }
  return out + "│" + std::string(inner + 4, ' ') + "│\n" + rule("╰", "╯");
}

inline std::string Row(const std::string& label, const std::string& value) {
  return "  " + label + std::string(label.size() < 14 ? 14 - label.size() : 0, ' ') + value;
}

}  // namespace keld::e2e
