#include "json/list_stream.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace keld::json {
namespace {

// The index of the first quote or backslash in p[i, n), or n: eight bytes at a time, since most
// of a reply is the inside of strings.
std::size_t FindQuoteOrBackslash(const char* p, std::size_t i, std::size_t n) {
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t kOnes = 0x0101010101010101;
    constexpr std::uint64_t kHigh = 0x8080808080808080;
    for (; i + 8 <= n; i += 8) {
      std::uint64_t w;
      std::memcpy(&w, p + i, 8);
      std::uint64_t q = w ^ (kOnes * '"');
      std::uint64_t b = w ^ (kOnes * '\\');
      // The lowest byte flagged is exact: a false flag can only follow a true one.
      std::uint64_t hit = (((q - kOnes) & ~q) | ((b - kOnes) & ~b)) & kHigh;
      if (hit != 0) {
        return i + static_cast<std::size_t>(std::countr_zero(hit) / 8);
      }
    }
  }
  for (; i < n; ++i) {
    if (p[i] == '"' || p[i] == '\\') {
      return i;
    }
  }
  return n;
}

}  // namespace

ListSplitter::ListSplitter(std::function<bool(std::string_view)> is_list_key,
                           std::size_t batch_bytes, OnBatch on_batch)
    : is_list_key_(std::move(is_list_key)),
      batch_bytes_(batch_bytes),
      on_batch_(std::move(on_batch)) {}

Status ListSplitter::Fail(const char* why) const {
  return keld::Fail(std::string("invalid JSON: ") + why);
}

// Hands on the items gathered so far, closed into an array, and starts the next batch.
Status ListSplitter::Cut(std::string_view piece) {
  items_.append(piece);
  Status st;
  if (item_seen_) {
    items_ += ']';
    // Room past the end lets the parser read the batch where it is.
    items_.reserve(items_.size() + simdjson::SIMDJSON_PADDING);
    st = on_batch_(items_);
  }
  items_.assign(1, '[');
  item_seen_ = false;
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
  std::string_view name;
  if (parser.parse(quoted).get_string().get(name) != simdjson::SUCCESS) {
    return Fail(simdjson::error_message(simdjson::STRING_ERROR));
  }
  key_is_list_ = is_list_key_(name);
  return {};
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

  for (std::size_t i = 0; i < n; ++i) {
    if (in_string_) {
      // Inside a string only the closing quote matters; a backslash hides the byte after it.
      while (i < n) {
        if (escaped_) {
          escaped_ = false;
          ++i;
          continue;
        }
        i = FindQuoteOrBackslash(p, i, n);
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
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
      continue;
    }
    const std::size_t depth = stack_.size();
    if (c == '}' || c == ']') {
      if (depth == 0 || stack_.back() != (c == '}' ? '{' : '[')) {
        return Fail(simdjson::error_message(simdjson::TAPE_ERROR));
      }
      if (list_state_ == ListState::kInside && depth == 2) {
        if (comma_seen_ && !item_started_) {
          return Fail(simdjson::error_message(simdjson::TAPE_ERROR));  // "[1,]"
        }
        if (auto st = Cut(std::string_view(p + run, i - run)); !st) {
          return st;
        }
        run = i;  // the closing bracket belongs to the rest
        list_state_ = ListState::kDone;
      }
      stack_.pop_back();
      root_done_ = stack_.empty();
      continue;
    }
    if (c == ',') {
      if (list_state_ == ListState::kInside && depth == 2) {
        if (!item_started_) {
          return Fail(simdjson::error_message(simdjson::TAPE_ERROR));  // "[,1]" or "[1,,2]"
        }
        item_started_ = false;
        comma_seen_ = true;
        if (items_.size() + (i - run) >= batch_bytes_) {
          if (auto st = Cut(std::string_view(p + run, i - run)); !st) {
            return st;
          }
          run = i + 1;  // the comma between two batches is dropped
        }
      } else if (depth == 1 && stack_[0] == '{') {
        expect_key_ = true;
      }
      continue;
    }
    if (c == ':') {
      if (depth == 1) {
        value_pending_ = true;
      } else if (list_state_ == ListState::kInside && depth == 2) {
        item_started_ = item_seen_ = true;  // stray, but an item's text for the parser to refuse
      }
      continue;
    }

    // The first byte of a value, or a later byte of a number or literal.
    if (depth == 0 && root_done_) {
      return Fail(simdjson::error_message(simdjson::TAPE_ERROR));  // text after the document
    }
    if (c == '"' && depth == 1 && expect_key_ && stack_[0] == '{') {
      expect_key_ = false;
      in_key_ = true;
      in_string_ = true;
      key_.clear();
      key_from = i + 1;
      continue;
    }
    if (list_state_ == ListState::kInside && depth == 2) {
      item_started_ = true;
      item_seen_ = true;
    }
    bool opens_list = false;
    if (depth == 1 && value_pending_) {
      value_pending_ = false;
      if (key_is_list_) {
        key_is_list_ = false;
        if (list_state_ == ListState::kDone) {
          return Fail("the list's member appears twice");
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
        items_.assign(1, '[');
        if (on_open_) {
          on_open_();
        }
      }
    }
  }
  copy_to(n);
  if (in_key_) {
    key_.append(p + key_from, n - key_from);
  }
  return {};
}

Status ListSplitter::Finish() {
  if (in_string_) {
    return Fail(simdjson::error_message(simdjson::UNCLOSED_STRING));
  }
  if (!stack_.empty()) {
    return Fail(simdjson::error_message(simdjson::TAPE_ERROR));
  }
  return {};
}

}  // namespace keld::json
