#include "json/writer.h"

#include <array>
#include <charconv>
#include <cmath>

#include "text/utf8.h"

namespace keld::json {

namespace {

// Bytes that AppendString copies as they are: printable ASCII other than the quote, the
// backslash and the three characters escaped for HTML.
constexpr std::array<bool, 256> kPlain = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) {
    plain[static_cast<std::size_t>(c)] = c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
  }
  return plain;
}();

}  // namespace

void AppendString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    // Most text is plain: copy each run of it in one piece.
    std::size_t run = i;
    while (run < s.size() && kPlain[static_cast<unsigned char>(s[run])]) {
      ++run;
    }
    if (run > i) {
      out.append(s.data() + i, run - i);
      i = run;
      continue;
    }
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:  // <, >, & and the other control characters
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
      }
      ++i;
      continue;
    }
    text::Decoded d = text::DecodeAt(s, i);
    if (!d.valid) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    if (d.cp == 0x2028 || d.cp == 0x2029) {
      out += d.cp == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(i, static_cast<std::size_t>(d.len)));
    }
    i += static_cast<std::size_t>(d.len);
  }
  out += '"';
}

void AppendNumber(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";  // JSON has no infinities or NaN
    return;
  }
  char buf[64];
  double mag = std::fabs(d);
  if (mag == 0 || (mag >= 1e-6 && mag < 1e21)) {
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
    out.append(buf, end);
    return;
  }
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sv(buf, static_cast<std::size_t>(end - buf));
  // to_chars writes at least two exponent digits (1e-07); the printed form has none to spare.
  std::size_t e = sv.find('e');
  out.append(sv.substr(0, e + 2));
  std::string_view digits = sv.substr(e + 2);
  while (digits.size() > 1 && digits.front() == '0') {
    digits.remove_prefix(1);
  }
  out.append(digits);
}

void Writer::NewLine() {
  if (layout_ == Layout::kIndented) {
    out_ += '\n';
    out_.append(counts_.size() * 2, ' ');
  }
}

void Writer::Open(char c) {
  out_ += c;
  counts_.push_back(0);
}

void Writer::Close(char c) {
  bool empty = counts_.back() == 0;
  counts_.pop_back();
  if (!empty) {
    NewLine();
  }
  out_ += c;
}

void Writer::Item() {
  if (counts_.back()++ > 0) {
    out_ += ',';
  }
  NewLine();
}

}  // namespace keld::json
