/*
 * Byte-wise string helpers. Case mapping changes only ASCII letters, whatever the locale, so
 * multi-byte UTF-8 characters come through whole. Joining the lines that SplitLines returns gives
 * back the original text.
 */
#include "text/strings.h"

#include <algorithm>

namespace keld::text {
namespace {

char LowerChar(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char UpperChar(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

std::string AsciiLower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), LowerChar);
  return out;
}

std::string AsciiUpper(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), UpperChar);
  return out;
}

bool EqualFoldASCII(std::string_view a, std::string_view b) {
  // With both ends given, std::equal also compares the lengths, so a mere prefix is not equal.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return LowerChar(x) == LowerChar(y); });
}

std::string Repeat(std::string_view piece, std::ptrdiff_t n) {
  std::string out;
  // A negative count must stop here, as the cast below would turn it into a huge size.
  if (n <= 0) {
    return out;
  }
  out.reserve(piece.size() * static_cast<std::size_t>(n));
  for (std::ptrdiff_t i = 0; i < n; ++i) {
    out.append(piece);
  }
  return out;
}

// The views point into s, whose storage must outlive them. For "a\n" the break is at 1, so start
// becomes 2, the size of s, and substr(2) gives the empty last line.
std::vector<std::string_view> SplitLines(std::string_view s) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (;;) {
    std::size_t nl = s.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(s.substr(start));
      return lines;
    }
    lines.push_back(s.substr(start, nl - start));
    start = nl + 1;
  }
}

std::string JoinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) {
      out += '\n';
    }
    out += lines[i];
  }
  return out;
}

}  // namespace keld::text
