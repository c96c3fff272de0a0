// What the fuzz targets share: a failed property aborts with a message (libFuzzer then keeps the
// input as a crash), a UTF-8 check written apart from the code under test, record equality.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "json/fields.h"

namespace keld::fuzz {

/// Aborts with `what` and the text that broke it when `ok` is false.
inline void Check(bool ok, const char* what, std::string_view detail = {}) {
  if (!ok) {
    std::fprintf(stderr, "property failed: %s\n%.*s\n", what, static_cast<int>(detail.size()),
                 detail.data());
    std::abort();
  }
}

/// Strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF), from the standard's
/// table of well-formed byte sequences rather than from keld's own decoder.
inline bool WellFormedUTF8(std::string_view s) {
  std::size_t i = 0;
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  auto in = [](unsigned char c, unsigned lo, unsigned hi) { return c >= lo && c <= hi; };
  while (i < s.size()) {
    unsigned char c = at(i);
    std::size_t n = 0;
    unsigned lo = 0x80, hi = 0xBF;  // range of the second byte
    if (c < 0x80) {
      ++i;
      continue;
    } else if (in(c, 0xC2, 0xDF)) {
      n = 2;
    } else if (c == 0xE0) {
      n = 3;
      lo = 0xA0;
    } else if (in(c, 0xE1, 0xEC) || in(c, 0xEE, 0xEF)) {
      n = 3;
    } else if (c == 0xED) {
      n = 3;
      hi = 0x9F;
    } else if (c == 0xF0) {
      n = 4;
      lo = 0x90;
    } else if (in(c, 0xF1, 0xF3)) {
      n = 4;
    } else if (c == 0xF4) {
      n = 4;
      hi = 0x8F;
    } else {
      return false;
    }
    if (i + n > s.size() || !in(at(i + 1), lo, hi)) {
      return false;
    }
    for (std::size_t k = 2; k < n; ++k) {
      if (!in(at(i + k), 0x80, 0xBF)) {
        return false;
      }
    }
    i += n;
  }
  return true;
}

/// Length of an SGR sequence (ESC '[' digits ';' ':' 'm') at s[i], or 0.
inline std::size_t SGRLength(std::string_view s, std::size_t i) {
  if (s.substr(i, 2) != "\x1b[") {
    return 0;
  }
  for (std::size_t j = i + 2; j < s.size(); ++j) {
    char c = s[j];
    if (c == 'm') {
      return j - i + 1;
    }
    if (!((c >= '0' && c <= '9') || c == ';' || c == ':')) {
      return 0;
    }
  }
  return 0;
}

/// Checks that `out` can do a terminal no harm: its only control characters are line feed, tab,
/// a carriage return right before a line feed and the ESC of an SGR sequence; no C1 control and
/// no bidirectional override.
inline void CheckTerminalSafe(std::string_view out) {
  for (std::size_t i = 0; i < out.size();) {
    auto c = static_cast<unsigned char>(out[i]);
    if (c == 0x1b) {
      std::size_t n = SGRLength(out, i);
      Check(n > 0, "ESC only starts an SGR sequence", out.substr(i, 16));
      i += n;
      continue;
    }
    if (c == '\r') {
      Check(i + 1 < out.size() && out[i + 1] == '\n', "CR only before LF", out);
    } else if (c < 0x20 || c == 0x7f) {
      Check(c == '\n' || c == '\t', "no other C0 control or DEL", out);
    } else if (c == 0xC2 && i + 1 < out.size()) {
      auto next = static_cast<unsigned char>(out[i + 1]);
      Check(next < 0x80 || next > 0x9F, "no C1 control", out);
    } else if (c == 0xE2 && i + 2 < out.size()) {
      auto b1 = static_cast<unsigned char>(out[i + 1]);
      auto b2 = static_cast<unsigned char>(out[i + 2]);
      // U+202A..U+202E are E2 80 AA..AE, U+2066..U+2069 are E2 81 A6..A9.
      bool bidi =
          (b1 == 0x80 && b2 >= 0xAA && b2 <= 0xAE) || (b1 == 0x81 && b2 >= 0xA6 && b2 <= 0xA9);
      Check(!bidi, "no bidirectional override", out);
    }
    ++i;
  }
}

/// Equality of two values member by member through their field tables. Doubles compare by value:
/// the writer prints -0 as "-0", which the reader (simdjson) takes for the integer 0.
template <class T>
bool Same(const T& a, const T& b) {
  if constexpr (json::IsOptional<T>::value) {
    return a.has_value() == b.has_value() && (!a || Same(*a, *b));
  } else if constexpr (json::IsVector<T>::value) {
    if (a.size() != b.size()) {
      return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!Same(a[i], b[i])) {
        return false;
      }
    }
    return true;
  } else if constexpr (json::Record<T>) {
    return std::apply([&](const auto&... f) { return (Same(a.*(f.member), b.*(f.member)) && ...); },
                      T::Fields());
  } else {
    return a == b;
  }
}

}  // namespace keld::fuzz
