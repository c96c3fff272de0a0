// The short-text document builder against simdjson on arbitrary bytes.
// Property: whatever BuildTape takes, simdjson takes too and builds the same tape and strings.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_util.h"
#include "json/tape.h"

// Runs the input through BuildTape first, and only when that succeeds parses it again with
// simdjson as the reference, then walks both tapes word by word; a text BuildTape declines ends
// the run, so declining too much goes unnoticed.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > keld::json::detail::kSmallText) {
    return 0;
  }
  const std::string text(reinterpret_cast<const char*>(data), size);
  simdjson::dom::document built;
  if (!keld::json::detail::BuildTape(text, built)) {
    return 0;
  }
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  keld::fuzz::Check(parser.parse(text).get(root) == simdjson::SUCCESS,
                    "simdjson refuses what BuildTape took", text);
  const simdjson::dom::document& want = parser.doc;
  const std::uint64_t words = want.tape[0] & simdjson::internal::JSON_VALUE_MASK;
  // Equal lengths are settled first, because the loop below uses one bound to index both tapes.
  keld::fuzz::Check(words == (built.tape[0] & simdjson::internal::JSON_VALUE_MASK),
                    "tape lengths differ", text);
  for (std::uint64_t i = 0; i < words; ++i) {
    keld::fuzz::Check(want.tape[i] == built.tape[i], "tape words differ", text);
    const auto type = static_cast<char>(want.tape[i] >> 56);
    if (type == 'l' || type == 'u' || type == 'd') {
      // A number's value fills a whole second word with no type byte, so it is stepped over here;
      // otherwise a double whose top byte is 0x22 would pass for a string.
      ++i;
      keld::fuzz::Check(want.tape[i] == built.tape[i], "numbers differ", text);
    } else if (type == '"') {
      const std::uint64_t at = want.tape[i] & simdjson::internal::JSON_VALUE_MASK;
      std::uint32_t length = 0;
      std::memcpy(&length, want.string_buf.get() + at, sizeof length);
      // The tape words already matched, so one offset serves both buffers. The comparison spans
      // the four-byte length, the bytes and the closing NUL: 4 + 2 + 1 = 7 for "ab".
      keld::fuzz::Check(std::memcmp(want.string_buf.get() + at, built.string_buf.get() + at,
                                    sizeof length + length + 1) == 0,
                        "strings differ", text);
    }
  }
  return 0;
}
