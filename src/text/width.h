// How big a text is and how to cut or pad it to a size, one function per unit: bytes (storage,
// wire and the cuts whose sizes count bytes), code points, and terminal columns (what is shown).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace keld::text {

// Every cut keeps the longest prefix of whole characters that fits, so no cut splits a UTF-8
// character. Without a suffix it is a view into `s`. With one, a text that fits `n` comes back
// unchanged; a longer text keeps what fits in `n` less the suffix's own size, then the suffix.
// A suffix larger than `n` is kept whole, so the result is then larger than `n`.
// Every pad appends blanks until the text is `n` large; a text that is already stays unchanged.

/// Terminal columns that s takes: escape sequences and control characters count zero, East Asian
/// wide characters two, combining marks zero, an invalid byte one (it is shown as U+FFFD).
int DisplayWidth(std::string_view s);

/// The longest prefix of s of at most `n` bytes that does not end inside a UTF-8 character
/// (a run of stray continuation bytes at the start is cut at `n` itself).
std::string_view CutBytes(std::string_view s, std::size_t n);
/// s when it has at most `n` bytes, else CutBytes(s, n − suffix bytes) followed by `suffix`.
std::string CutBytes(std::string_view s, std::size_t n, std::string_view suffix);

/// The prefix of s of at most `n` code points (an invalid byte counts as one).
std::string_view CutCodePoints(std::string_view s, std::size_t n);
/// s when it has at most `n` code points, else its first (n − suffix code points) and `suffix`.
std::string CutCodePoints(std::string_view s, std::size_t n, std::string_view suffix);

/// The longest prefix of s that takes at most `n` columns (nothing when n < 0); an escape
/// sequence is never split, and zero-width characters after the last kept one stay with it.
std::string_view CutColumns(std::string_view s, int n);
/// s when it takes at most `n` columns, else CutColumns(s, n − suffix columns) and `suffix`.
std::string CutColumns(std::string_view s, int n, std::string_view suffix);

/// s followed by blanks up to `n` bytes.
std::string PadBytes(std::string_view s, std::size_t n);
/// s followed by blanks up to `n` code points (an invalid byte counts as one).
std::string PadCodePoints(std::string_view s, std::size_t n);
/// s followed by blanks up to `n` columns.
std::string PadColumns(std::string_view s, int n);

/// `s` in lines of at most `columns` display columns, broken between characters; past
/// `max_lines` the last line is cut and ends with "…". With `columns` 0 or less, one line.
std::vector<std::string> WrapColumns(std::string_view s, int columns, int max_lines);

}  // namespace keld::text
