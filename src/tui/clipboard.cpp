#include "tui/clipboard.h"

#include <array>
#include <cstdlib>

namespace keld::tui {
namespace {

// Terminals that do not take OSC 52: a variable and the value that names them (empty: any
// value).
struct Refusing {
  const char* variable;
  std::string_view value;
};

constexpr std::array<Refusing, 4> kRefusing = {{
    {"TERM", "linux"},                   // the Linux console
    {"TERM", "dumb"},                    // no control sequences at all
    {"TERM_PROGRAM", "Apple_Terminal"},  // macOS Terminal
    {"VTE_VERSION", ""},                 // GNOME Terminal and the other VTE terminals
}};

std::string Base64(std::string_view in) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    unsigned n = static_cast<unsigned char>(in[i]) << 16 |
                 static_cast<unsigned char>(in[i + 1]) << 8 | static_cast<unsigned char>(in[i + 2]);
    out += kDigits[n >> 18 & 63];
    out += kDigits[n >> 12 & 63];
    out += kDigits[n >> 6 & 63];
    out += kDigits[n & 63];
  }
  if (std::size_t rest = in.size() - i; rest > 0) {
    unsigned n = static_cast<unsigned char>(in[i]) << 16;
    if (rest == 2) {
      n |= static_cast<unsigned char>(in[i + 1]) << 8;
    }
    out += kDigits[n >> 18 & 63];
    out += kDigits[n >> 12 & 63];
    out += rest == 2 ? kDigits[n >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace

Clipboard ClipboardFor(const EnvLookup& env) {
  const EnvLookup& lookup =
      env ? env : EnvLookup([](const char* name) { return std::getenv(name); });
  for (const Refusing& r : kRefusing) {
    const char* v = lookup(r.variable);
    if (v != nullptr && *v != '\0' && (r.value.empty() || r.value == v)) {
      return Clipboard::kRefused;
    }
  }
  return Clipboard::kOSC52;
}

std::string OSC52(std::string_view text) { return "\x1b]52;c;" + Base64(text) + "\x1b\\"; }

}  // namespace keld::tui
