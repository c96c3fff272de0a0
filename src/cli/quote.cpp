/*
 * Makes text visible inside quotes. Quote walks the text by character: ASCII and undecodable bytes
 * go to AppendByte, and valid characters from U+00A0 up are copied unchanged. QuoteChar sends its
 * one byte the same way. Each passes the quote it wraps with, so the other kind of quote stays
 * bare.
 */
#include "cli/quote.h"

#include <cstdio>

#include "text/utf8.h"

namespace keld::cli {
namespace {

// Appends the escaped form of one byte that is ASCII or not part of a valid character.
void AppendByte(std::string& out, unsigned char c, char quote) {
  switch (c) {
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\v':
      out += "\\v";
      return;
    case '\\':
      out += "\\\\";
      return;
    default:
      break;
  }
  // Tested at run time because the quote differs by caller: it's stays as it is in Quote, while
  // QuoteChar writes '\''.
  if (c == static_cast<unsigned char>(quote)) {
    out += '\\';
    out += quote;
  } else if (c < 0x20 || c >= 0x7f) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\x%02x", c);
    out += buf;
  } else {
    out += static_cast<char>(c);
  }
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      AppendByte(out, c, '"');
      ++i;
      continue;
    }
    text::Decoded d = text::DecodeAt(s, i);
    // Only one byte is consumed, so the next one gets its own chance to start a character: byte
    // 0xff followed by "a" gives \xffa.
    if (!d.valid) {
      AppendByte(out, c, '"');
      ++i;
    } else if (d.cp < 0xA0) {
      // C1 controls move the cursor on some terminals: show them as code points.
      char buf[12];
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(d.cp));
      out += buf;
      i += static_cast<std::size_t>(d.len);
    } else {
      out.append(s.substr(i, static_cast<std::size_t>(d.len)));
      i += static_cast<std::size_t>(d.len);
    }
  }
  out += '"';
  return out;
}

std::string QuoteChar(char c) {
  std::string out = "'";
  AppendByte(out, static_cast<unsigned char>(c), '\'');
  out += '\'';
  return out;
}

}  // namespace keld::cli
