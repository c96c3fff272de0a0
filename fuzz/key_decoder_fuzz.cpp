// The key decoder on arbitrary byte streams, cut into arbitrary pieces.
// Properties: every key is a non-empty UTF-8 text; how the bytes are cut into reads does not
// change the keys as long as no timeout falls between the pieces; after a timeout nothing waits.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_util.h"
#include "term/keys.h"

namespace keld::fuzz {
namespace {

std::string Joined(const std::vector<term::KeyMsg>& keys) {
  std::string out;
  for (const auto& k : keys) {
    out += k.key;
    out += '\n';
  }
  return out;
}

void CheckKeys(const std::vector<term::KeyMsg>& keys) {
  for (const auto& k : keys) {
    Check(!k.key.empty(), "a key has a name");
    Check(WellFormedUTF8(k.key), "a key's name is UTF-8", k.key);
  }
}

void Append(std::vector<term::KeyMsg>& all, std::vector<term::KeyMsg> more) {
  CheckKeys(more);
  all.insert(all.end(), more.begin(), more.end());
}

}  // namespace
}  // namespace keld::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using keld::fuzz::Append;
  using keld::fuzz::Check;
  FuzzedDataProvider in(data, size);
  // The first bytes choose where the stream is cut and where a timeout falls; the rest is the
  // stream.
  std::vector<std::size_t> cuts;
  std::vector<bool> timeout_after;
  for (int i = in.ConsumeIntegralInRange(0, 16); i > 0; --i) {
    cuts.push_back(in.ConsumeIntegralInRange<std::size_t>(0, 64));
    timeout_after.push_back(in.ConsumeBool());
  }
  std::string stream = in.ConsumeRemainingBytesAsString();

  // Whole, then in pieces without timeouts: the same keys.
  keld::term::KeyDecoder whole;
  std::vector<keld::term::KeyMsg> whole_keys;
  Append(whole_keys, whole.Feed(stream));
  Append(whole_keys, whole.Timeout());
  Check(!whole.Pending(), "nothing waits after a timeout");

  keld::term::KeyDecoder pieces;
  std::vector<keld::term::KeyMsg> piece_keys;
  std::size_t pos = 0;
  for (std::size_t c : cuts) {
    std::size_t n = std::min(c, stream.size() - pos);
    Append(piece_keys, pieces.Feed(std::string_view(stream).substr(pos, n)));
    pos += n;
  }
  Append(piece_keys, pieces.Feed(std::string_view(stream).substr(pos)));
  Append(piece_keys, pieces.Timeout());
  Check(keld::fuzz::Joined(whole_keys) == keld::fuzz::Joined(piece_keys),
        "cutting the stream into reads changes no key",
        keld::fuzz::Joined(whole_keys) + "--\n" + keld::fuzz::Joined(piece_keys));

  // In pieces with timeouts between some of them: still well-formed keys, nothing left waiting.
  keld::term::KeyDecoder timed;
  std::vector<keld::term::KeyMsg> timed_keys;
  pos = 0;
  for (std::size_t i = 0; i < cuts.size(); ++i) {
    std::size_t n = std::min(cuts[i], stream.size() - pos);
    Append(timed_keys, timed.Feed(std::string_view(stream).substr(pos, n)));
    pos += n;
    if (timeout_after[i]) {
      Append(timed_keys, timed.Timeout());
      Check(!timed.Pending(), "nothing waits after a timeout");
    }
  }
  Append(timed_keys, timed.Feed(std::string_view(stream).substr(pos)));
  Append(timed_keys, timed.Timeout());
  Check(!timed.Pending(), "nothing waits after a timeout");
  return 0;
}
