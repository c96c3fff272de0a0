// Small string helpers the layers share: ASCII letter case, repeating a piece, and splitting text
// into lines and joining it again.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace keld::text {

/// s with A-Z made a-z; every other byte as it is (protocol words, names, hosts).
std::string AsciiLower(std::string_view s);
/// s with a-z made A-Z; every other byte as it is.
std::string AsciiUpper(std::string_view s);
/// Whether a and b are equal when A-Z and a-z count as the same letters.
bool EqualFoldASCII(std::string_view a, std::string_view b);

/// `piece` written `n` times (nothing for n <= 0).
std::string Repeat(std::string_view piece, std::ptrdiff_t n);

/// The lines of s, split at '\n' (which no line keeps); "" is one empty line, "a\n" two lines.
std::vector<std::string_view> SplitLines(std::string_view s);
/// The lines joined with '\n' between them (none after the last).
std::string JoinLines(const std::vector<std::string>& lines);

/// The value of one hexadecimal digit (either case), or -1 for any other character.
constexpr int HexDigit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

}  // namespace keld::text
