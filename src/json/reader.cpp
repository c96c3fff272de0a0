#include "json/reader.h"

#include <locale.h>
#include <stdlib.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "json/reader_impl.h"
#include "json/simdjson_loader.h"
#include "json/tape.h"
#include "text/strings.h"
#include "text/utf8.h"

namespace keld::json::detail {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexDigit(char c) { return text::HexDigit(c); }

// A JSON number's value, correctly rounded; infinite beyond the double range. The C locale keeps
// '.' the decimal point whatever the process's locale says.
double ToDouble(std::string_view number) {
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
  const std::string z(number);
  return strtod_l(z.c_str(), nullptr, c_locale);
}

// An integer that simdjson keeps as one: it fits in int64_t, or in uint64_t when positive.
bool Fits64Bits(std::string_view integer) {
  const char* end = integer.data() + integer.size();
  if (integer.front() == '-') {
    std::int64_t v = 0;
    return std::from_chars(integer.data(), end, v).ec == std::errc{};
  }
  std::uint64_t v = 0;
  return std::from_chars(integer.data(), end, v).ec == std::errc{};
}

using Step = std::expected<void, SyntaxError>;

// One pass over a text simdjson refused: checks the grammar (as simdjson does, byte offsets kept)
// and writes the mended text only once something needs mending.
class Mender {
 public:
  explicit Mender(std::string_view in) : in_(in) {}

  std::expected<Mended, SyntaxError> Run() {
    enum class Want { kValue, kValueOrEnd, kKeyOrEnd, kKey, kColon, kCommaOrEnd, kNothing };
    const std::size_t n = in_.size();
    std::string open;  // the brackets open around pos_
    Want want = Want::kValue;
    for (;;) {
      while (pos_ < n && IsSpace(in_[pos_])) {
        ++pos_;
      }
      if (pos_ == n) {
        if (want != Want::kNothing) {
          return std::unexpected(At(n));
        }
        break;
      }
      const char c = in_[pos_];
      const char close = open.empty() ? 0 : (open.back() == '{' ? '}' : ']');
      bool value_ended = false;
      switch (want) {
        case Want::kNothing:
          return std::unexpected(At(pos_));
        case Want::kColon:
          if (c != ':') {
            return std::unexpected(At(pos_));
          }
          ++pos_;
          want = Want::kValue;
          continue;
        case Want::kKeyOrEnd:
        case Want::kKey:
          if (c == '}' && want == Want::kKeyOrEnd) {
            break;  // closes below
          }
          if (c != '"') {
            return std::unexpected(At(pos_));
          }
          if (auto st = String(); !st) {
            return std::unexpected(st.error());
          }
          want = Want::kColon;
          continue;
        case Want::kCommaOrEnd:
          if (c == ',') {
            ++pos_;
            want = close == '}' ? Want::kKey : Want::kValue;
            continue;
          }
          if (c != close) {
            return std::unexpected(At(pos_));
          }
          break;  // closes below
        case Want::kValueOrEnd:
          if (c == ']') {
            break;  // closes below
          }
          [[fallthrough]];
        case Want::kValue:
          // simdjson takes values nested up to its depth limit, the root's depth being 1.
          if (open.size() >= simdjson::DEFAULT_MAX_DEPTH) {
            return std::unexpected(SyntaxError{pos_, std::string(kTooDeep)});
          }
          if (c == '{' || c == '[') {
            open += c;
            ++pos_;
            want = c == '{' ? Want::kKeyOrEnd : Want::kValueOrEnd;
            continue;
          }
          if (auto st = Scalar(c); !st) {
            return std::unexpected(st.error());
          }
          value_ended = true;
          break;
      }
      if (!value_ended) {  // a closing bracket
        open.pop_back();
        ++pos_;
      }
      want = open.empty() ? Want::kNothing : Want::kCommaOrEnd;
    }
    return Finish();
  }

 private:
  // The error for the byte at `at`: what it is, or the end of the text.
  SyntaxError At(std::size_t at, std::string_view where = {}) const {
    std::string reason = at == in_.size() ? std::string(kEndOfText) : Unexpected(in_[at]);
    reason += where;
    return SyntaxError{at, std::move(reason)};
  }

  // Writes `with` in place of in_[from, to).
  void Replace(std::size_t from, std::size_t to, std::string_view with) {
    if (out_.empty()) {
      out_.reserve(in_.size() + in_.size() / 8 + 64);
    }
    out_.append(in_.substr(copied_, from - copied_));
    out_.append(with);
    copied_ = to;
    changed_ = true;
  }

  Step Scalar(char c) {
    switch (c) {
      case '"':
        return String();
      case 't':
        return Literal("true");
      case 'f':
        return Literal("false");
      case 'n':
        return Literal("null");
      default:
        if (c == '-' || IsDigit(c)) {
          return Number();
        }
        return std::unexpected(At(pos_));
    }
  }

  Step Literal(std::string_view word) {
    for (char w : word) {
      if (pos_ == in_.size() || in_[pos_] != w) {
        return std::unexpected(At(pos_));
      }
      ++pos_;
    }
    return {};
  }

  // The code unit of the four hex digits at `at`.
  std::expected<char32_t, SyntaxError> Hex4(std::size_t at) const {
    char32_t unit = 0;
    for (std::size_t k = at; k < at + 4; ++k) {
      const int d = k < in_.size() ? HexDigit(in_[k]) : -1;
      if (d < 0) {
        return std::unexpected(At(k, " in string escape"));
      }
      unit = unit << 4 | static_cast<char32_t>(d);
    }
    return unit;
  }

  Step String() {
    const std::size_t n = in_.size();
    std::size_t i = pos_ + 1;
    for (;;) {
      if (i == n) {
        return std::unexpected(At(n));
      }
      const auto c = static_cast<unsigned char>(in_[i]);
      if (c == '"') {
        pos_ = i + 1;
        return {};
      }
      if (c == '\\') {
        const char e = i + 1 < n ? in_[i + 1] : 0;
        if (e != 'u') {
          if (e == 0 || std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
            return std::unexpected(At(i + 1, " in string escape"));
          }
          i += 2;
          continue;
        }
        auto unit = Hex4(i + 2);
        if (!unit) {
          return std::unexpected(unit.error());
        }
        if (*unit >= 0xD800 && *unit <= 0xDBFF && i + 12 <= n && in_[i + 6] == '\\' &&
            in_[i + 7] == 'u') {
          auto low = Hex4(i + 8);  // a bad escape there is reported on its own turn
          if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
            i += 12;  // a surrogate pair
            continue;
          }
        }
        if (*unit >= 0xD800 && *unit <= 0xDFFF) {
          Replace(i, i + 6, "\\uFFFD");  // a lone surrogate: the replacement character
        }
        i += 6;
        continue;
      }
      if (c < 0x20) {
        return std::unexpected(At(i, " in string"));
      }
      if (c < 0x80) {
        ++i;
        continue;
      }
      const text::Decoded d = text::DecodeAt(in_, i);
      if (d.valid) {
        i += static_cast<std::size_t>(d.len);
        continue;
      }
      Replace(i, i + 1, "\xEF\xBF\xBD");  // each invalid byte: U+FFFD
      ++i;
    }
  }

  Step Number() {
    const std::size_t n = in_.size();
    const std::size_t start = pos_;
    std::size_t i = pos_;
    auto digits = [&] {
      while (i < n && IsDigit(in_[i])) {
        ++i;
      }
    };
    if (in_[i] == '-') {
      ++i;
    }
    if (i < n && in_[i] == '0') {
      ++i;
    } else if (i < n && IsDigit(in_[i])) {
      digits();
    } else {
      return std::unexpected(At(i));
    }
    bool integer = true;
    if (i < n && in_[i] == '.') {
      integer = false;
      ++i;
      if (i == n || !IsDigit(in_[i])) {
        return std::unexpected(At(i));
      }
      digits();
    }
    if (i < n && (in_[i] == 'e' || in_[i] == 'E')) {
      integer = false;
      ++i;
      if (i < n && (in_[i] == '+' || in_[i] == '-')) {
        ++i;
      }
      if (i == n || !IsDigit(in_[i])) {
        return std::unexpected(At(i));
      }
      digits();
    }
    pos_ = i;
    const std::string_view number = in_.substr(start, i - start);
    if (integer && Fits64Bits(number)) {
      return {};
    }
    const double v = ToDouble(number);
    if (std::isinf(v)) {
      // Room for the stand-in, chosen once every other number is known; spaces fill the rest.
      Replace(start, i, std::string(kStandInRoom, ' '));
      stand_ins_.push_back(out_.size() - kStandInRoom);
      return {};
    }
    doubles_.push_back(v);
    if (integer) {
      // Beyond 64 bits: the nearest double, written with an exponent so that simdjson reads a
      // floating-point number, which integer fields refuse.
      char buf[32];
      auto end = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific).ptr;
      Replace(start, i, std::string_view(buf, static_cast<std::size_t>(end - buf)));
    }
    return {};
  }

  std::expected<Mended, SyntaxError> Finish() {
    Mended m;
    if (!changed_) {
      return m;
    }
    out_.append(in_.substr(copied_));
    if (!stand_ins_.empty()) {
      std::sort(doubles_.begin(), doubles_.end());
      double v = 0x1.23456789abcdep+1000;  // any value no other number of the text has
      while (std::binary_search(doubles_.begin(), doubles_.end(), v)) {
        // The next double towards zero (std::nextafter's, without the maths library): v is
        // positive and finite, so that is the bit pattern one lower.
        v = std::bit_cast<double>(std::bit_cast<std::uint64_t>(v) - 1);
      }
      char buf[kStandInRoom];
      auto end = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific).ptr;
      const std::string_view stand_in(buf, static_cast<std::size_t>(end - buf));
      for (std::size_t at : stand_ins_) {
        out_.replace(at, stand_in.size(), stand_in);
      }
      m.out_of_range = v;
    }
    m.text = std::move(out_);
    return m;
  }

  // Enough for any positive double written shortest with an exponent ("1.2345678901234567e+308").
  static constexpr std::size_t kStandInRoom = 24;

  std::string_view in_;
  std::size_t pos_ = 0;
  std::string out_;  // the mended text up to in_[copied_]
  std::size_t copied_ = 0;
  bool changed_ = false;
  std::vector<double> doubles_;         // every floating-point number the mended text holds
  std::vector<std::size_t> stand_ins_;  // where out_ keeps room for the out-of-range stand-in
};

}  // namespace

Error SyntaxError::ToError() const {
  std::string text = "invalid JSON: " + reason;
  if (offset != std::string_view::npos) {
    text += " at byte offset " + std::to_string(offset);
  }
  return Error(std::move(text));
}

std::string Unexpected(char c) {
  if (c > ' ' && c < 0x7F) {
    return std::string("unexpected character '") + c + "'";
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "unexpected byte 0x%02x", static_cast<unsigned char>(c));
  return buf;
}

std::expected<Mended, SyntaxError> Mend(std::string_view text) { return Mender(text).Run(); }

std::expected<Document, SyntaxError> ParseDocument(simdjson::dom::parser& parser,
                                                   std::string_view text, bool padded) {
  // A short text is read without simdjson's library when it can be; anything else goes the usual
  // way, so the document and the errors are simdjson's either way.
  if (text.size() <= kSmallText && BuildTape(text, parser.doc)) {
    return Document{parser.doc.root(), std::nullopt};
  }
  simdjson::dom::element root;
  const simdjson::error_code err = parser.parse(text.data(), text.size(), !padded).get(root);
  if (err == simdjson::SUCCESS) {
    return Document{root, std::nullopt};
  }
  // The rare text simdjson refuses: find where it stops being JSON, or mend it and parse again.
  auto mended = Mend(text);
  if (!mended) {
    return std::unexpected(std::move(mended.error()));
  }
  if (mended->text.empty()) {
    return std::unexpected(SyntaxError{std::string_view::npos, json::ErrorMessage(err)});
  }
  if (auto again = parser.parse(mended->text).get(root); again != simdjson::SUCCESS) {
    return std::unexpected(SyntaxError{std::string_view::npos, json::ErrorMessage(again)});
  }
  return Document{root, mended->out_of_range};
}

const char* TypeName(simdjson::dom::element e) {
  using simdjson::dom::element_type;
  switch (e.type()) {
    case element_type::ARRAY:
      return "array";
    case element_type::OBJECT:
      return "object";
    case element_type::STRING:
      return "string";
    case element_type::BOOL:
      return "bool";
    case element_type::NULL_VALUE:
      return "null";
    default:
      return "number";
  }
}

std::string Path::Text(const Path* path) {
  if (path == nullptr) {
    return "";
  }
  std::string parent = Text(path->parent);
  if (parent.empty()) {
    return std::string(path->name);
  }
  return parent + "." + std::string(path->name);
}

void Filler::Mismatch(simdjson::dom::element e, const Path* at, const char* want) {
  if (error_) {
    return;
  }
  std::string path = Path::Text(at);
  std::string text = "json: cannot unmarshal ";
  text += TypeName(e);
  if (!path.empty()) {
    text += " into field ";
    text += path;
  } else {
    text += " into value";
  }
  text += " of type ";
  text += want;
  error_ = Error(std::move(text));
}

}  // namespace keld::json::detail
