#include "json/list_stream.h"

#include <simdjson.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "json/reader_impl.h"
#include "json/scan.h"
#include "json/simdjson_loader.h"

#if KELD_JSON_SSE2
#include <emmintrin.h>
#endif

namespace keld::json {
namespace {

// Bit masks over one block of 64 bytes: bit i stands for byte i.
struct Masks {
  std::uint64_t quote = 0;
  std::uint64_t backslash = 0;
  std::uint64_t open = 0;   // { and [
  std::uint64_t close = 0;  // } and ]
  std::uint64_t comma = 0;
};

Masks Classify(const char* b) {
  Masks m;
#if KELD_JSON_SSE2
  // '{' and '[' differ in one bit only (0x20), as do '}' and ']'.
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i open = _mm_set1_epi8('{');
  const __m128i close = _mm_set1_epi8('}');
  const __m128i comma = _mm_set1_epi8(',');
  const __m128i fold = _mm_set1_epi8(0x20);
  auto bits = [](__m128i eq, int shift) {
    return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(eq)) & 0xFFFF)
           << shift;
  };
  for (int k = 0; k < 4; ++k) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 16 * k));
    __m128i folded = _mm_or_si128(v, fold);
    m.quote |= bits(_mm_cmpeq_epi8(v, quote), 16 * k);
    m.backslash |= bits(_mm_cmpeq_epi8(v, backslash), 16 * k);
    m.open |= bits(_mm_cmpeq_epi8(folded, open), 16 * k);
    m.close |= bits(_mm_cmpeq_epi8(folded, close), 16 * k);
    m.comma |= bits(_mm_cmpeq_epi8(v, comma), 16 * k);
  }
#else
  for (int k = 0; k < 64; ++k) {
    std::uint64_t bit = std::uint64_t{1} << k;
    switch (b[k]) {
      case '"':
        m.quote |= bit;
        break;
      case '\\':
        m.backslash |= bit;
        break;
      case '{':
      case '[':
        m.open |= bit;
        break;
      case '}':
      case ']':
        m.close |= bit;
        break;
      case ',':
        m.comma |= bit;
        break;
      default:
        break;
    }
  }
#endif
  return m;
}

// Bit i set for every bit at or below i that is set in x, counted modulo 2: 1 from an opening
// quote up to the byte before its closing quote.
std::uint64_t PrefixXor(std::uint64_t x) {
  x ^= x << 1;
  x ^= x << 2;
  x ^= x << 4;
  x ^= x << 8;
  x ^= x << 16;
  x ^= x << 32;
  return x;
}

// The bytes among the first n of a block that follow an unpaired backslash. `carry` says on entry
// that the block's first byte does, and on return that the first byte after the n does.
std::uint64_t Escaped(std::uint64_t backslash, std::size_t n, bool& carry) {
  std::uint64_t escaped = 0;
  std::size_t from = 0;
  if (carry) {
    escaped = 1;  // the first byte is escaped, even a backslash
    from = 1;
    carry = false;
  }
  while (from < 64) {
    std::uint64_t rest = backslash & (~std::uint64_t{0} << from);
    if (rest == 0) {
      break;
    }
    auto at = static_cast<std::size_t>(std::countr_zero(rest));
    if (at >= n) {
      break;
    }
    if (at + 1 >= n) {
      carry = true;
      break;
    }
    escaped |= std::uint64_t{1} << (at + 1);
    from = at + 2;
  }
  return escaped;
}

bool IsSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

}  // namespace

ScanPath ListStreamScanPath() { return KELD_JSON_SSE2 ? ScanPath::kSse2 : ScanPath::kPlain; }

ListSplitter::ListSplitter(std::function<bool(std::string_view)> is_list_key,
                           std::size_t batch_bytes, OnBatch on_batch)
    : is_list_key_(std::move(is_list_key)),
      batch_bytes_(batch_bytes),
      on_batch_(std::move(on_batch)) {}

Status ListSplitter::Fail(std::size_t at, std::string reason) const {
  return keld::Fail(detail::SyntaxError{at, std::move(reason)}.ToError());
}

// Hands on the batch gathered so far, with `piece` at its end, and starts the next one. The last
// batch of a list with no item at all is no batch.
Status ListSplitter::Cut(std::string_view piece, bool last) {
  items_.append(piece);
  bool empty = last && first_batch_ &&
               std::all_of(items_.begin() + 3, items_.end(), [](char c) { return IsSpace(c); });
  Status st;
  if (!empty) {
    items_ += ']';
    // Room past the end lets the parser read the batch where it is.
    items_.reserve(items_.size() + simdjson::SIMDJSON_PADDING);
    st = on_batch_(items_);
  }
  first_batch_ = false;
  items_.assign("[0");
  return st;
}

Status ListSplitter::KeyEnded() {
  if (key_.find('\\') == std::string::npos) {
    key_is_list_ = is_list_key_(key_);
    return {};
  }
  // A name written with escapes is compared as the reader would see it.
  simdjson::dom::parser parser;
  std::string quoted = "\"" + key_ + "\"";
  auto doc = detail::ParseDocument(parser, quoted, false);
  if (!doc) {
    detail::SyntaxError e = std::move(doc.error());
    if (e.offset != std::string_view::npos) {
      e.offset += key_at_ - 1;  // byte 0 of `quoted` is the name's opening quote
    }
    return keld::Fail(e.ToError());
  }
  std::string_view name;
  if (doc->root.get_string().get(name) != simdjson::SUCCESS) {
    return Fail(key_at_, std::string(detail::kEndOfText));  // cannot be: key_ has no bare quote
  }
  key_is_list_ = is_list_key_(name);
  return {};
}

Result<std::size_t> ListSplitter::ScanList(const char* p, std::size_t i, std::size_t n,
                                           std::size_t& run) {
  char tail[64];
  while (i < n) {
    const std::size_t len = std::min<std::size_t>(64, n - i);
    const char* block = p + i;
    if (len < 64) {
      // Spaces stand for nothing, so the short last block can be read as a whole one.
      std::memcpy(tail, block, len);
      std::memset(tail + len, ' ', 64 - len);
      block = tail;
    }
    const Masks m = Classify(block);
    std::uint64_t escaped = 0;
    if (m.backslash != 0 || escaped_) {
      escaped = Escaped(m.backslash, len, escaped_);
    }
    std::uint64_t in_string = PrefixXor(m.quote & ~escaped) ^ (in_string_ ? ~std::uint64_t{0} : 0);
    in_string_ = ((in_string >> (len - 1)) & 1) != 0;
    const std::uint64_t opens = m.open & ~in_string;
    const std::uint64_t closes = m.close & ~in_string;
    const bool due = items_.size() + (i - run) >= batch_bytes_;
    std::uint64_t events = opens | closes | (due ? m.comma & ~in_string : 0);
    while (events != 0) {
      const auto at = static_cast<std::size_t>(std::countr_zero(events));
      const std::uint64_t bit = std::uint64_t{1} << at;
      events &= events - 1;
      if ((opens & bit) != 0) {
        // As deep as reading the whole document allows, which batches alone would not check.
        if (stack_.size() + list_depth_ > simdjson::DEFAULT_MAX_DEPTH) {
          return std::unexpected(Fail(fed_ + i + at, std::string(detail::kTooDeep)).error());
        }
        ++list_depth_;
      } else if ((closes & bit) != 0) {
        if (--list_depth_ == 0) {
          // The list's own closing bracket: it and what follows belong to the rest.
          in_string_ = false;
          escaped_ = false;
          if (auto st = Cut(std::string_view(p + run, i + at - run), true); !st) {
            return std::unexpected(st.error());
          }
          removed_ = fed_ + i + at - rest_cut_;
          run = i + at;
          list_state_ = ListState::kDone;
          return i + at;
        }
      } else if (list_depth_ == 1) {
        // A comma between two items, with a batch due: it opens the next batch.
        if (auto st = Cut(std::string_view(p + run, i + at - run), false); !st) {
          return std::unexpected(st.error());
        }
        run = i + at;
        batch_base_ = fed_ + run - 2;  // after "[0"
        events &= ~m.comma;
      }
    }
    i += len;
  }
  return n;
}

Status ListSplitter::Feed(std::string_view bytes) {
  const char* p = bytes.data();
  const std::size_t n = bytes.size();
  std::size_t run = 0;       // start of the bytes not yet copied to rest_ or items_
  std::size_t key_from = 0;  // start of the member name being read, in this piece
  auto copy_to = [&](std::size_t end) {
    std::string& to = list_state_ == ListState::kInside ? items_ : rest_;
    to.append(p + run, end - run);
    run = end;
  };

  std::size_t i = 0;
  if (list_state_ == ListState::kInside) {
    auto end = ScanList(p, 0, n, run);
    if (!end) {
      return std::unexpected(end.error());
    }
    i = *end;
  }
  // Outside the list, byte by byte: the root object's member names are looked at here.
  for (; i < n; ++i) {
    if (in_string_) {
      // Inside a string only the closing quote matters; a backslash hides the byte after it.
      while (i < n) {
        if (escaped_) {
          escaped_ = false;
          ++i;
          continue;
        }
        i = std::min(std::string_view(p, n).find_first_of("\"\\", i), n);
        if (i == n || p[i] == '"') {
          break;
        }
        escaped_ = true;
        ++i;
      }
      if (i == n) {
        break;
      }
      in_string_ = false;
      if (in_key_) {
        in_key_ = false;
        key_.append(p + key_from, i - key_from);
        if (auto st = KeyEnded(); !st) {
          return st;
        }
      }
      continue;
    }

    const char c = p[i];
    if (IsSpace(c)) {
      continue;
    }
    const std::size_t depth = stack_.size();
    if (c == '}' || c == ']') {
      if (depth == 0 || stack_.back() != (c == '}' ? '{' : '[')) {
        return Fail(fed_ + i, detail::Unexpected(c));
      }
      stack_.pop_back();
      root_done_ = stack_.empty();
      continue;
    }
    if (c == ',') {
      if (depth == 1 && stack_[0] == '{') {
        expect_key_ = true;
      }
      continue;
    }
    if (c == ':') {
      if (depth == 1) {
        value_pending_ = true;
      }
      continue;
    }

    // The first byte of a value, or a later byte of a number or literal.
    if (depth == 0 && root_done_) {
      return Fail(fed_ + i, detail::Unexpected(c));  // text after the document
    }
    if (c == '"' && depth == 1 && expect_key_ && stack_[0] == '{') {
      expect_key_ = false;
      in_key_ = true;
      in_string_ = true;
      key_.clear();
      key_from = i + 1;
      key_at_ = fed_ + key_from;
      continue;
    }
    bool opens_list = false;
    if (depth == 1 && value_pending_) {
      value_pending_ = false;
      if (key_is_list_) {
        key_is_list_ = false;
        if (list_state_ == ListState::kDone) {
          return keld::Fail("invalid JSON: the list's member appears twice");
        }
        opens_list = c == '[';
      }
    }
    if (c == '"') {
      in_string_ = true;
    } else if (c == '{' || c == '[') {
      stack_ += c;
      if (depth == 0 && c == '{') {
        expect_key_ = true;
      }
      if (opens_list) {
        copy_to(i + 1);  // up to and with the opening bracket
        list_state_ = ListState::kInside;
        list_depth_ = 1;
        items_.assign("[0,");
        rest_cut_ = rest_.size();
        batch_base_ = fed_ + i + 1 - 3;  // after "[0,"
        if (on_open_) {
          on_open_();
        }
        auto end = ScanList(p, i + 1, n, run);
        if (!end) {
          return std::unexpected(end.error());
        }
        i = *end - 1;  // the list's closing bracket, if it came, is looked at next
      }
    }
  }
  copy_to(n);
  if (in_key_) {
    key_.append(p + key_from, n - key_from);
  }
  fed_ += n;
  return {};
}

Status ListSplitter::Finish() {
  if (in_string_ || !stack_.empty()) {
    return Fail(fed_, std::string(detail::kEndOfText));
  }
  return {};
}

}  // namespace keld::json
