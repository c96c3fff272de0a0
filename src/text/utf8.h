// UTF-8 helpers: decoding and encoding code points, validity, and finding escape sequences.
// Sizes, cuts and padding by bytes, code points or columns live in text/width.h.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace keld::text {

/// One decoded code point: its value and its length in bytes; an invalid byte has valid=false,
/// len 1.
struct Decoded {
  char32_t cp = 0;
  int len = 1;
  bool valid = false;
};

/// Decodes the code point that starts at byte i of s (i < s.size()).
Decoded DecodeAt(std::string_view s, std::size_t i);

/// Appends the UTF-8 encoding of cp to out.
void AppendUTF8(std::string& out, char32_t cp);

/// True when s is well-formed UTF-8 (no overlong forms, no surrogates).
bool IsValidUTF8(std::string_view s);

/// The length in bytes of the CSI escape sequence (ESC '[' ... final byte) starting at s[i], or 0.
std::size_t EscapeSequenceLength(std::string_view s, std::size_t i);

}  // namespace keld::text
