#include "sandbox/http/message.h"

#include "text/strings.h"

namespace keld::sandbox::http {
namespace {

int Hex(char c) { return keld::text::HexDigit(c); }

std::string DecodeLenient(std::string_view s) {
  // Query text is decoded as browsers and curl send it; a stray "%" stays as it is.
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && Hex(s[i + 1]) >= 0 && Hex(s[i + 2]) >= 0) {
      out += static_cast<char>(Hex(s[i + 1]) * 16 + Hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i] == '+' ? ' ' : s[i];
    }
  }
  return out;
}

}  // namespace

std::string_view Request::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (text::EqualFoldASCII(k, name)) {
      return v;
    }
  }
  return {};
}

bool Request::HasHeader(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (text::EqualFoldASCII(k, name)) {
      return true;
    }
  }
  return false;
}

std::string Request::Param(std::string_view name) const {
  for (const auto& [k, v] : query) {
    if (k == name) {
      return v;
    }
  }
  return {};
}

bool Request::HasParam(std::string_view name) const {
  for (const auto& [k, v] : query) {
    if (k == name) {
      return true;
    }
  }
  return false;
}

std::optional<std::string> Decode(std::string_view s, Plus plus) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      if (i + 2 >= s.size() || Hex(s[i + 1]) < 0 || Hex(s[i + 2]) < 0) {
        return std::nullopt;
      }
      out += static_cast<char>(Hex(s[i + 1]) * 16 + Hex(s[i + 2]));
      i += 2;
    } else if (s[i] == '+' && plus == Plus::kPlusIsSpace) {
      out += ' ';
    } else {
      out += s[i];
    }
  }
  return out;
}

bool SplitTarget(Request& req) {
  std::string_view target = req.target;
  std::size_t q = target.find('?');
  std::string_view raw_path = target.substr(0, q);
  auto path = Decode(raw_path, Plus::kLiteral);
  if (!path || raw_path.empty() || raw_path.front() != '/') {
    return false;
  }
  req.path = std::move(*path);
  // Segments are decoded one by one, so an escaped "/" stays inside its segment.
  req.segments.clear();
  std::string_view rest = raw_path.substr(1);
  for (;;) {
    std::size_t slash = rest.find('/');
    req.segments.push_back(*Decode(rest.substr(0, slash), Plus::kLiteral));
    if (slash == std::string_view::npos) {
      break;
    }
    rest.remove_prefix(slash + 1);
  }
  req.query.clear();
  if (q != std::string_view::npos) {
    std::string_view query = target.substr(q + 1);
    while (!query.empty()) {
      std::size_t amp = query.find('&');
      std::string_view item = query.substr(0, amp);
      if (!item.empty()) {
        std::size_t eq = item.find('=');
        std::string_view name = item.substr(0, eq);
        std::string_view value = eq == std::string_view::npos ? "" : item.substr(eq + 1);
        req.query.emplace_back(DecodeLenient(name), DecodeLenient(value));
      }
      if (amp == std::string_view::npos) {
        break;
      }
      query.remove_prefix(amp + 1);
    }
  }
  return true;
}

}  // namespace keld::sandbox::http
