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

const std::string* Request::FindHeader(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (text::EqualFoldASCII(k, name)) {
      return &v;
    }
  }
  return nullptr;
}

std::string_view Request::Header(std::string_view name) const {
  const std::string* v = FindHeader(name);
  return v != nullptr ? std::string_view(*v) : std::string_view();
}

bool Request::HasHeader(std::string_view name) const { return FindHeader(name) != nullptr; }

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

bool DecodeInto(std::string_view s, Plus plus, std::string& out) {
  out.clear();
  const std::string_view special = plus == Plus::kPlusIsSpace ? "%+" : "%";
  // Runs without an escape are copied whole: a path is mostly plain.
  for (std::size_t i = 0; i < s.size();) {
    std::size_t at = s.find_first_of(special, i);
    out.append(s.substr(i, at - i));
    if (at == std::string_view::npos) {
      break;
    }
    if (s[at] == '+') {
      out += ' ';
      i = at + 1;
      continue;
    }
    if (at + 2 >= s.size() || Hex(s[at + 1]) < 0 || Hex(s[at + 2]) < 0) {
      return false;
    }
    out += static_cast<char>(Hex(s[at + 1]) * 16 + Hex(s[at + 2]));
    i = at + 3;
  }
  return true;
}

bool SplitTarget(Request& req) {
  std::string_view target = req.target;
  std::size_t q = target.find('?');
  std::string_view raw_path = target.substr(0, q);
  if (raw_path.empty() || raw_path.front() != '/') {
    return false;
  }
  // Most paths have no escape at all: then they are taken as they are.
  const bool plain = raw_path.find('%') == std::string_view::npos;
  if (plain) {
    req.path.assign(raw_path);
  } else if (!DecodeInto(raw_path, Plus::kLiteral, req.path)) {
    return false;
  }
  // Segments are decoded one by one, so an escaped "/" stays inside its segment. A request
  // object kept for the next request keeps its strings' room.
  std::size_t n = 0;
  std::string_view rest = raw_path.substr(1);
  for (;;) {
    std::size_t slash = rest.find('/');
    if (req.segments.size() <= n) {
      req.segments.emplace_back();
    }
    if (plain) {
      req.segments[n++].assign(rest.substr(0, slash));
    } else {
      DecodeInto(rest.substr(0, slash), Plus::kLiteral, req.segments[n++]);
    }
    if (slash == std::string_view::npos) {
      break;
    }
    rest.remove_prefix(slash + 1);
  }
  req.segments.resize(n);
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
