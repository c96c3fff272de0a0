#include "json/writer.h"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>

#include "json/scan.h"
#include "text/utf8.h"

#if KELD_JSON_SSE2
#include <emmintrin.h>
#endif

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

// The end of the run of plain bytes that starts at i: sixteen bytes at a time where it can.
std::size_t PlainRun(std::string_view s, std::size_t i) {
#if KELD_JSON_SSE2
  // Bytes below 0x20 and from 0x80 up are both below 0x20 when compared as signed.
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i lt = _mm_set1_epi8('<');
  const __m128i gt = _mm_set1_epi8('>');
  const __m128i amp = _mm_set1_epi8('&');
  for (; i + 16 <= s.size(); i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
    __m128i bad =
        _mm_or_si128(_mm_or_si128(_mm_cmplt_epi8(v, space), _mm_cmpeq_epi8(v, quote)),
                     _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, backslash), _mm_cmpeq_epi8(v, lt)),
                                  _mm_or_si128(_mm_cmpeq_epi8(v, gt), _mm_cmpeq_epi8(v, amp))));
    if (auto mask = static_cast<unsigned>(_mm_movemask_epi8(bad)); mask != 0) {
      return i + static_cast<std::size_t>(std::countr_zero(mask));
    }
  }
#endif
  while (i < s.size() && kPlain[static_cast<unsigned char>(s[i])]) {
    ++i;
  }
  return i;
}

}  // namespace

ScanPath WriterScanPath() { return KELD_JSON_SSE2 ? ScanPath::kSse2 : ScanPath::kPlain; }

void AppendString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    // Most text is plain: copy each run of it in one piece.
    std::size_t run = PlainRun(s, i);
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
    // A line break and the indentation in one append for the usual depths.
    static constexpr std::string_view kBreak =
        "\n                                                                ";
    std::size_t indent = counts_.size() * 2;
    if (indent < kBreak.size()) {
      out_.append(kBreak.data(), indent + 1);
    } else {
      out_ += '\n';
      out_.append(indent, ' ');
    }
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
