#include "text/width.h"

#include <utf8proc.h>

#include "text/utf8.h"

namespace keld::text {
namespace {

// One piece of text that is shown as a whole: a character, or an escape sequence.
struct Piece {
  std::size_t len;
  int columns;
};

Piece PieceAt(std::string_view s, std::size_t i) {
  auto c = static_cast<unsigned char>(s[i]);
  if (c == 0x1b) {
    std::size_t n = EscapeSequenceLength(s, i);
    return {n > 0 ? n : 1, 0};
  }
  if (c < 0x80) {
    return {1, (c >= 0x20 && c != 0x7F) ? 1 : 0};
  }
  Decoded d = DecodeAt(s, i);
  if (!d.valid) {
    return {1, 1};  // shown as U+FFFD
  }
  int w = utf8proc_charwidth(static_cast<utf8proc_int32_t>(d.cp));
  return {static_cast<std::size_t>(d.len), w > 0 ? w : 0};
}

std::size_t CodePointLength(std::string_view s, std::size_t i) {
  return static_cast<unsigned char>(s[i]) < 0x80 ? 1 : static_cast<std::size_t>(DecodeAt(s, i).len);
}

std::size_t CountCodePoints(std::string_view s) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < s.size(); i += CodePointLength(s, i)) {
    ++count;
  }
  return count;
}

std::string Padded(std::string_view s, std::size_t have, std::size_t want) {
  std::string out(s);
  if (have < want) {
    out.append(want - have, ' ');
  }
  return out;
}

}  // namespace

int DisplayWidth(std::string_view s) {
  int width = 0;
  for (std::size_t i = 0; i < s.size();) {
    Piece p = PieceAt(s, i);
    width += p.columns;
    i += p.len;
  }
  return width;
}

std::string_view CutBytes(std::string_view s, std::size_t n) {
  if (s.size() <= n) {
    return s;
  }
  std::size_t end = n;
  // Step back over continuation bytes to the start of the character that the limit splits.
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) {
    --end;
  }
  // A lead byte at `end` starts a character that does not fit; a continuation run that
  // reached 0 without a lead byte was invalid input: keep the byte cut then.
  if (end == 0 && (static_cast<unsigned char>(s[0]) & 0xC0) == 0x80) {
    end = n;
  }
  // The character before `end` may itself be truncated only if the input was invalid; keep it.
  return s.substr(0, end);
}

std::string CutBytes(std::string_view s, std::size_t n, std::string_view suffix) {
  if (s.size() <= n) {
    return std::string(s);
  }
  std::string out(CutBytes(s, n >= suffix.size() ? n - suffix.size() : 0));
  out += suffix;
  return out;
}

std::string_view CutCodePoints(std::string_view s, std::size_t n) {
  std::size_t end = 0;
  for (std::size_t kept = 0; end < s.size() && kept < n; ++kept) {
    end += CodePointLength(s, end);
  }
  return s.substr(0, end);
}

std::string CutCodePoints(std::string_view s, std::size_t n, std::string_view suffix) {
  if (CountCodePoints(s) <= n) {
    return std::string(s);
  }
  std::size_t room = CountCodePoints(suffix);
  std::string out(CutCodePoints(s, n >= room ? n - room : 0));
  out += suffix;
  return out;
}

std::string_view CutColumns(std::string_view s, int n) {
  int used = 0;
  std::size_t end = 0;
  while (end < s.size()) {
    Piece p = PieceAt(s, end);
    if (used + p.columns > n) {
      break;
    }
    used += p.columns;
    end += p.len;
  }
  return s.substr(0, end);
}

std::string CutColumns(std::string_view s, int n, std::string_view suffix) {
  if (DisplayWidth(s) <= n) {
    return std::string(s);
  }
  std::string out(CutColumns(s, n - DisplayWidth(suffix)));
  out += suffix;
  return out;
}

std::string PadBytes(std::string_view s, std::size_t n) { return Padded(s, s.size(), n); }

std::string PadCodePoints(std::string_view s, std::size_t n) {
  return Padded(s, CountCodePoints(s), n);
}

std::string PadColumns(std::string_view s, int n) {
  int w = DisplayWidth(s);
  return Padded(s, static_cast<std::size_t>(w), n > 0 ? static_cast<std::size_t>(n) : 0);
}

std::vector<std::string> WrapColumns(std::string_view s, int columns, int max_lines) {
  std::vector<std::string> lines(1);
  if (columns <= 0) {
    lines.back() = std::string(s);
    return lines;
  }
  int used = 0;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len = static_cast<std::size_t>(DecodeAt(s, i).len);
    std::string_view ch = s.substr(i, len);
    int w = DisplayWidth(ch);
    if (used + w > columns && used > 0) {
      if (static_cast<int>(lines.size()) == max_lines) {
        // No line left: the last one ends with a mark that the text goes on, in its last column.
        std::string& last = lines.back();
        while (!last.empty() && used + 1 > columns) {
          std::size_t back = last.size() - 1;
          while (back > 0 && (static_cast<unsigned char>(last[back]) & 0xC0) == 0x80) {
            --back;
          }
          used -= DisplayWidth(std::string_view(last).substr(back));
          last.erase(back);
        }
        last += "…";
        return lines;
      }
      lines.emplace_back();
      used = 0;
    }
    lines.back() += ch;
    used += w;
    i += len;
  }
  return lines;
}

}  // namespace keld::text
