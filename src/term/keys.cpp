#include "term/keys.h"

#include <optional>

#include "text/utf8.h"

namespace keld::term {
namespace {

// One step of decoding: `used` bytes consumed (0: wait for more), `key` when they make a key.
struct Step {
  std::size_t used = 0;
  std::optional<std::string> key;
};

std::string Modifiers(int code) {
  // xterm's modifier parameter is 1 + a bit set of shift (1), alt (2) and ctrl (4).
  int bits = code > 1 ? code - 1 : 0;
  std::string prefix;
  if ((bits & 4) != 0) {
    prefix += "ctrl+";
  }
  if ((bits & 2) != 0) {
    prefix += "alt+";
  }
  if ((bits & 1) != 0) {
    prefix += "shift+";
  }
  return prefix;
}

// Numbers of a CSI parameter text such as "1;5"; a missing number is 0. None when a number is
// larger than any key uses (the terminal sends whatever digits it likes; they must not overflow).
std::optional<std::vector<int>> Params(std::string_view p) {
  constexpr int kLargest = 65535;
  std::vector<int> out(1, 0);
  for (char c : p) {
    if (c == ';') {
      out.push_back(0);
    } else if (c >= '0' && c <= '9') {
      out.back() = out.back() * 10 + (c - '0');
      if (out.back() > kLargest) {
        return std::nullopt;
      }
    }
  }
  return out;
}

std::optional<std::string> CsiKey(std::string_view params, char final_byte) {
  std::optional<std::vector<int>> parsed = Params(params);
  if (!parsed) {
    return std::nullopt;  // not a key we know: swallowed like other sequences
  }
  const std::vector<int>& p = *parsed;
  int mod = p.size() > 1 ? p[1] : 0;
  const char* name = nullptr;
  switch (final_byte) {
    case 'A':
      name = "up";
      break;
    case 'B':
      name = "down";
      break;
    case 'C':
      name = "right";
      break;
    case 'D':
      name = "left";
      break;
    case 'H':
      name = "home";
      break;
    case 'F':
      name = "end";
      break;
    case 'Z':
      return "shift+tab";
    case '~':
      switch (p[0]) {
        case 1:
        case 7:
          name = "home";
          break;
        case 2:
          name = "insert";
          break;
        case 3:
          name = "delete";
          break;
        case 4:
        case 8:
          name = "end";
          break;
        case 5:
          name = "pgup";
          break;
        case 6:
          name = "pgdown";
          break;
        default:
          return std::nullopt;
      }
      break;
    default:
      return std::nullopt;  // a sequence we do not use (focus, mouse, ...): swallowed
  }
  return Modifiers(mod) + name;
}

std::string ControlKey(unsigned char c) {
  switch (c) {
    case '\r':
    case '\n':
      return "enter";
    case '\t':
      return "tab";
    case 0x08:
    case 0x7f:
      return "backspace";
    case 0x00:
      return "ctrl+@";
    case 0x1c:
      return "ctrl+\\";
    case 0x1d:
      return "ctrl+]";
    case 0x1e:
      return "ctrl+^";
    case 0x1f:
      return "ctrl+_";
    default:
      return std::string("ctrl+") + static_cast<char>('a' + c - 1);
  }
}

int Utf8Length(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) {
    return 2;
  }
  if (lead >= 0xE0 && lead <= 0xEF) {
    return 3;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    return 4;
  }
  return 1;
}

// A key that does not start with ESC.
Step Plain(std::string_view s, bool final) {
  auto c = static_cast<unsigned char>(s[0]);
  if (c < 0x20 || c == 0x7f) {
    return {1, ControlKey(c)};
  }
  if (c < 0x80) {
    return {1, std::string(1, static_cast<char>(c))};
  }
  auto want = static_cast<std::size_t>(Utf8Length(c));
  if (s.size() < want) {
    bool continuing = true;
    for (std::size_t i = 1; i < s.size(); ++i) {
      continuing = continuing && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80;
    }
    if (continuing) {
      // The rest of the character is still on its way, or never came: one replacement then.
      return final ? Step{s.size(), "\xEF\xBF\xBD"} : Step{};
    }
  }
  text::Decoded d = text::DecodeAt(s, 0);
  if (!d.valid) {
    return {1, "\xEF\xBF\xBD"};
  }
  return {static_cast<std::size_t>(d.len),
          std::string(s.substr(0, static_cast<std::size_t>(d.len)))};
}

Step Escape(std::string_view s, bool final) {
  if (s.size() == 1) {
    return final ? Step{1, "esc"} : Step{};
  }
  char next = s[1];
  if (next == '[') {
    for (std::size_t i = 2; i < s.size(); ++i) {
      auto c = static_cast<unsigned char>(s[i]);
      if (c >= 0x40 && c <= 0x7E) {
        return {i + 1, CsiKey(s.substr(2, i - 2), static_cast<char>(c))};
      }
      if (c < 0x20 || c > 0x3F) {
        return {2, "alt+["};  // not a sequence after all
      }
    }
    return final ? Step{2, "alt+["} : Step{};
  }
  if (next == 'O') {
    if (s.size() == 2) {
      return final ? Step{2, "alt+O"} : Step{};
    }
    switch (s[2]) {
      case 'A':
        return {3, "up"};
      case 'B':
        return {3, "down"};
      case 'C':
        return {3, "right"};
      case 'D':
        return {3, "left"};
      case 'H':
        return {3, "home"};
      case 'F':
        return {3, "end"};
      default:
        return {2, "alt+O"};
    }
  }
  if (next == '\x1b') {
    return {1, "esc"};
  }
  Step rest = Plain(s.substr(1), final);
  if (rest.used == 0) {
    return {};
  }
  return {rest.used + 1, "alt+" + *rest.key};
}

}  // namespace

std::vector<KeyMsg> KeyDecoder::Feed(std::string_view bytes) {
  buf_.append(bytes);
  return Drain(false);
}

std::vector<KeyMsg> KeyDecoder::Timeout() { return Drain(true); }

std::vector<KeyMsg> KeyDecoder::Drain(bool final) {
  std::vector<KeyMsg> keys;
  std::size_t i = 0;
  while (i < buf_.size()) {
    std::string_view rest = std::string_view(buf_).substr(i);
    Step step = rest[0] == '\x1b' ? Escape(rest, final) : Plain(rest, final);
    if (step.used == 0) {
      break;
    }
    if (step.key) {
      keys.push_back(KeyMsg{std::move(*step.key)});
    }
    i += step.used;
  }
  buf_.erase(0, i);
  return keys;
}

}  // namespace keld::term
