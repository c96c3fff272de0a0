#include "text/utf8.h"

#include <utf8proc.h>

namespace keld::text {

Decoded DecodeAt(std::string_view s, std::size_t i) {
  utf8proc_int32_t cp = 0;
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                            static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
  if (n <= 0 || cp < 0) {
    return Decoded{0xFFFD, 1, false};
  }
  return Decoded{static_cast<char32_t>(cp), static_cast<int>(n), true};
}

void AppendUTF8(std::string& out, char32_t cp) {
  utf8proc_uint8_t buf[4];
  auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(cp), buf);
  out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

bool IsValidUTF8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    Decoded d = DecodeAt(s, i);
    if (!d.valid) {
      return false;
    }
    i += static_cast<std::size_t>(d.len);
  }
  return true;
}

std::string_view CutBytes(std::string_view s, std::size_t limit) {
  if (s.size() <= limit) {
    return s;
  }
  std::size_t end = limit;
  // Step back over continuation bytes to the start of the character that the limit splits.
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) {
    --end;
  }
  // A lead byte at `end` starts a character that does not fit; a continuation run that
  // reached 0 without a lead byte was invalid input: keep the byte cut then.
  if (end == 0 && (static_cast<unsigned char>(s[0]) & 0xC0) == 0x80) {
    end = limit;
  }
  // The character before `end` may itself be truncated only if the input was invalid; keep it.
  return s.substr(0, end);
}

std::size_t EscapeSequenceLength(std::string_view s, std::size_t i) {
  if (i + 1 >= s.size() || s[i] != '\x1b' || s[i + 1] != '[') {
    return 0;
  }
  for (std::size_t j = i + 2; j < s.size(); ++j) {
    auto c = static_cast<unsigned char>(s[j]);
    if (c >= 0x40 && c <= 0x7E) {
      return j - i + 1;
    }
    if (c < 0x20 || c > 0x3F) {
      return 0;  // not a parameter or intermediate byte: malformed
    }
  }
  return 0;
}

int DisplayWidth(std::string_view s) {
  int width = 0;
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c == 0x1b) {
      if (std::size_t n = EscapeSequenceLength(s, i); n > 0) {
        i += n;
        continue;
      }
      ++i;
      continue;
    }
    if (c < 0x80) {
      width += (c >= 0x20 && c != 0x7F) ? 1 : 0;
      ++i;
      continue;
    }
    Decoded d = DecodeAt(s, i);
    if (!d.valid) {
      width += 1;  // shown as U+FFFD
    } else {
      int w = utf8proc_charwidth(static_cast<utf8proc_int32_t>(d.cp));
      width += w > 0 ? w : 0;
    }
    i += static_cast<std::size_t>(d.len);
  }
  return width;
}

std::string PadToWidth(std::string_view s, int width) {
  std::string out(s);
  int w = DisplayWidth(s);
  if (w < width) {
    out.append(static_cast<std::size_t>(width - w), ' ');
  }
  return out;
}

}  // namespace keld::text
