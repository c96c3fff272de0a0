#include "json/tape.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>

#include "text/strings.h"
#include "text/utf8.h"

namespace keld::json::detail {
namespace {

using simdjson::internal::tape_type;

// Deeper texts are left to simdjson, whose own limit then decides.
constexpr std::size_t kMaxDepth = 512;

bool IsSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Writes the tape as simdjson's stage 2 does: one word per value (two for a number), containers
// as a start word pointing past their end word and an end word pointing back, strings in the
// string buffer as a 32-bit length, the bytes and a NUL.
class Builder {
 public:
  Builder(std::string_view in, simdjson::dom::document& doc)
      : in_(in), tape_(doc.tape.get()), strings_(doc.string_buf.get()) {}

  bool Run() {
    Append(0, tape_type::ROOT);  // points past the last word, set at the end
    SkipSpace();
    if (!Value(0)) {
      return false;
    }
    SkipSpace();
    if (pos_ != in_.size()) {
      return false;
    }
    Append(0, tape_type::ROOT);
    Set(0, next_, tape_type::ROOT);
    return true;
  }

 private:
  void Set(std::size_t at, std::uint64_t payload, tape_type t) {
    tape_[at] = payload | (static_cast<std::uint64_t>(static_cast<unsigned char>(t)) << 56);
  }
  void Append(std::uint64_t payload, tape_type t) { Set(next_++, payload, t); }
  template <class V>
  void Append2(V value, tape_type t) {
    Append(0, t);
    static_assert(sizeof value == sizeof(std::uint64_t));
    std::memcpy(&tape_[next_++], &value, sizeof value);
  }

  void SkipSpace() {
    while (pos_ < in_.size() && IsSpace(in_[pos_])) {
      ++pos_;
    }
  }
  char Peek() const { return pos_ < in_.size() ? in_[pos_] : '\0'; }

  bool Literal(std::string_view word, tape_type t) {
    if (in_.substr(pos_, word.size()) != word) {
      return false;
    }
    pos_ += word.size();
    Append(0, t);
    return true;
  }

  bool Value(std::size_t depth) {
    switch (Peek()) {
      case '{':
        return Container(depth, '}', tape_type::START_OBJECT, tape_type::END_OBJECT);
      case '[':
        return Container(depth, ']', tape_type::START_ARRAY, tape_type::END_ARRAY);
      case '"':
        return String();
      case 't':
        return Literal("true", tape_type::TRUE_VALUE);
      case 'f':
        return Literal("false", tape_type::FALSE_VALUE);
      case 'n':
        return Literal("null", tape_type::NULL_VALUE);
      default:
        return Number();
    }
  }

  // An object or array; its count is of members or items, held at 24 bits as simdjson does.
  bool Container(std::size_t depth, char close, tape_type start, tape_type end) {
    if (depth + 1 > kMaxDepth) {
      return false;
    }
    const std::size_t start_at = next_;
    Append(0, start);
    ++pos_;
    SkipSpace();
    std::uint64_t count = 0;
    if (Peek() != close) {
      for (;;) {
        if (close == '}') {
          if (Peek() != '"' || !String()) {
            return false;
          }
          SkipSpace();
          if (Peek() != ':') {
            return false;
          }
          ++pos_;
          SkipSpace();
        }
        if (!Value(depth + 1)) {
          return false;
        }
        ++count;
        SkipSpace();
        if (Peek() == ',') {
          ++pos_;
          SkipSpace();
          continue;
        }
        if (Peek() != close) {
          return false;
        }
        break;
      }
    }
    ++pos_;
    Append(start_at, end);
    const std::uint64_t saturated = count > 0xFFFFFF ? 0xFFFFFF : count;
    Set(start_at, next_ | (saturated << 32), start);
    return true;
  }

  // Four hexadecimal digits at pos_, or -1.
  long Hex4() {
    if (in_.size() - pos_ < 4) {
      return -1;
    }
    long v = 0;
    for (int i = 0; i < 4; ++i) {
      const int d = text::HexDigit(in_[pos_ + static_cast<std::size_t>(i)]);
      if (d < 0) {
        return -1;
      }
      v = v * 16 + d;
    }
    pos_ += 4;
    return v;
  }

  void Put(char c) { strings_[used_++] = static_cast<std::uint8_t>(c); }

  void PutCodePoint(char32_t cp) {
    if (cp < 0x80) {
      Put(static_cast<char>(cp));
    } else if (cp < 0x800) {
      Put(static_cast<char>(0xC0 | (cp >> 6)));
      Put(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      Put(static_cast<char>(0xE0 | (cp >> 12)));
      Put(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      Put(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      Put(static_cast<char>(0xF0 | (cp >> 18)));
      Put(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      Put(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      Put(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  // A \u escape after its backslash and 'u'; a surrogate must be the first of a proper pair
  // (simdjson refuses lone ones, and the reader mends them: that is simdjson's path).
  bool Unicode() {
    const long first = Hex4();
    if (first < 0 || (first >= 0xDC00 && first <= 0xDFFF)) {
      return false;
    }
    char32_t cp = static_cast<char32_t>(first);
    if (first >= 0xD800 && first <= 0xDBFF) {
      if (in_.substr(pos_, 2) != "\\u") {
        return false;
      }
      pos_ += 2;
      const long second = Hex4();
      if (second < 0xDC00 || second > 0xDFFF) {
        return false;
      }
      cp = static_cast<char32_t>((((first - 0xD800) << 10) | (second - 0xDC00)) + 0x10000);
    }
    PutCodePoint(cp);
    return true;
  }

  bool String() {
    ++pos_;  // the opening quote
    const std::size_t at = used_;
    Append(at, tape_type::STRING);
    used_ += sizeof(std::uint32_t);
    for (;;) {
      if (pos_ == in_.size()) {
        return false;
      }
      const auto c = static_cast<unsigned char>(in_[pos_]);
      if (c == '"') {
        ++pos_;
        break;
      }
      if (c < 0x20) {
        return false;
      }
      if (c >= 0x80) {
        const text::Decoded d = text::DecodeAt(in_, pos_);
        if (!d.valid) {
          return false;
        }
        for (int i = 0; i < d.len; ++i) {
          Put(in_[pos_++]);
        }
        continue;
      }
      ++pos_;
      if (c != '\\') {
        Put(static_cast<char>(c));
        continue;
      }
      if (pos_ == in_.size()) {
        return false;
      }
      const char e = in_[pos_++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          Put(e);
          break;
        case 'b':
          Put('\b');
          break;
        case 'f':
          Put('\f');
          break;
        case 'n':
          Put('\n');
          break;
        case 'r':
          Put('\r');
          break;
        case 't':
          Put('\t');
          break;
        case 'u':
          if (!Unicode()) {
            return false;
          }
          break;
        default:
          return false;
      }
    }
    const auto length = static_cast<std::uint32_t>(used_ - at - sizeof(std::uint32_t));
    std::memcpy(strings_ + at, &length, sizeof length);
    strings_[used_++] = 0;
    return true;
  }

  // A number as simdjson writes it: an integer that fits in int64_t as INT64, a larger positive
  // one that fits in uint64_t as UINT64, one with a fraction or an exponent as DOUBLE. Integers
  // beyond 64 bits and doubles beyond the range are mended by the reader: simdjson's path.
  // Skips a run of digits; false when there is none.
  bool SkipDigits() {
    const std::size_t from = pos_;
    while (IsDigit(Peek())) {
      ++pos_;
    }
    return pos_ > from;
  }

  bool Number() {
    const std::size_t start = pos_;
    const bool negative = Peek() == '-';
    if (negative) {
      ++pos_;
    }
    const std::size_t digits = pos_;
    if (!IsDigit(Peek())) {
      return false;
    }
    if (Peek() == '0') {
      ++pos_;
      if (IsDigit(Peek())) {
        return false;
      }
    }
    while (IsDigit(Peek())) {
      ++pos_;
    }
    const std::size_t integer_end = pos_;
    bool is_double = false;
    if (Peek() == '.') {
      ++pos_;
      if (!SkipDigits()) {
        return false;
      }
      is_double = true;
    }
    if (Peek() == 'e' || Peek() == 'E') {
      ++pos_;
      if (Peek() == '+' || Peek() == '-') {
        ++pos_;
      }
      if (!SkipDigits()) {
        return false;
      }
      is_double = true;
    }
    const char* first = in_.data() + start;
    const char* last = in_.data() + pos_;
    if (is_double) {
      double v = 0;
      const auto r = std::from_chars(first, last, v);
      if (r.ec != std::errc{} || r.ptr != last || (v == 0 && !AllZero(digits, pos_))) {
        return false;  // out of range, or too small for a double: simdjson's path decides
      }
      Append2(v, tape_type::DOUBLE);
      return true;
    }
    std::uint64_t magnitude = 0;
    const auto r = std::from_chars(in_.data() + digits, in_.data() + integer_end, magnitude);
    if (r.ec != std::errc{}) {
      return false;
    }
    constexpr auto kMaxInt = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (negative) {
      if (magnitude > kMaxInt + 1) {
        return false;
      }
      Append2(static_cast<std::int64_t>(~magnitude + 1), tape_type::INT64);
    } else if (magnitude <= kMaxInt) {
      Append2(static_cast<std::int64_t>(magnitude), tape_type::INT64);
    } else {
      Append2(magnitude, tape_type::UINT64);
    }
    return true;
  }

  // True when the digits of the mantissa in [from, to) are all zero (the number is zero).
  bool AllZero(std::size_t from, std::size_t to) const {
    for (std::size_t i = from; i < to && in_[i] != 'e' && in_[i] != 'E'; ++i) {
      if (in_[i] != '0' && in_[i] != '.') {
        return false;
      }
    }
    return true;
  }

  std::string_view in_;
  std::size_t pos_ = 0;
  std::uint64_t* tape_;
  std::uint8_t* strings_;
  std::size_t next_ = 0;  // the next tape word
  std::size_t used_ = 0;  // bytes of the string buffer written
};

}  // namespace

bool BuildTape(std::string_view text, simdjson::dom::document& doc) {
  // Room for whatever any text this long can write before it is refused: two tape words and
  // three bytes of strings per byte of text at most (simdjson's own sizing covers valid texts).
  const std::size_t room = 2 * text.size() + 8;
  if (text.empty() || (doc.capacity() < room && doc.allocate(room) != simdjson::SUCCESS)) {
    return false;
  }
  return Builder(text, doc).Run();
}

}  // namespace keld::json::detail
