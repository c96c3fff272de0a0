/*
 * Reads and writes single code points through utf8proc, and finds CSI escape sequences by their
 * byte ranges. A failed decode still reports length 1, so loops that step by len always move on.
 */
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
  // Four bytes hold any code point. Past U+10FFFF utf8proc writes nothing and returns 0, so out
  // stays as it was.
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

std::size_t EscapeSequenceLength(std::string_view s, std::size_t i) {
  if (i + 1 >= s.size() || s[i] != '\x1b' || s[i + 1] != '[') {
    return 0;
  }
  for (std::size_t j = i + 2; j < s.size(); ++j) {
    auto c = static_cast<unsigned char>(s[j]);
    // A final byte from 0x40 to 0x7E ends the sequence: "\x1b[?25l" stops at index 5, so its
    // length is 6.
    if (c >= 0x40 && c <= 0x7E) {
      return j - i + 1;
    }
    if (c < 0x20 || c > 0x3F) {
      return 0;  // not a parameter or intermediate byte: malformed
    }
  }
  return 0;
}

}  // namespace keld::text
