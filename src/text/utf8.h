// UTF-8 helpers: decoding, cutting at a byte limit on a character boundary, display width.
// Display width counts terminal columns: escape sequences 0, East Asian wide 2, combining marks 0.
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

/// The longest prefix of s of at most `limit` bytes that does not end inside a UTF-8 character.
std::string_view CutBytes(std::string_view s, std::size_t limit);

/// The length in bytes of the CSI escape sequence (ESC '[' ... final byte) starting at s[i], or 0.
std::size_t EscapeSequenceLength(std::string_view s, std::size_t i);

/// Terminal columns that s takes: escape sequences and control characters count zero.
int DisplayWidth(std::string_view s);

/// s padded on the right with spaces to `width` columns (unchanged when already as wide).
std::string PadToWidth(std::string_view s, int width);

}  // namespace keld::text
