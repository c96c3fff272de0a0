#include "term/keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace keld::term {
namespace {

std::vector<std::string> Names(const std::vector<KeyMsg>& keys) {
  std::vector<std::string> out;
  for (const auto& k : keys) {
    out.push_back(k.String());
  }
  return out;
}

// Feeds each chunk in turn, then lets the wait time out; returns every key in order.
std::vector<std::string> Decode(const std::vector<std::string>& chunks) {
  KeyDecoder d;
  std::vector<std::string> out;
  for (const auto& c : chunks) {
    auto keys = Names(d.Feed(c));
    out.insert(out.end(), keys.begin(), keys.end());
  }
  auto rest = Names(d.Timeout());
  out.insert(out.end(), rest.begin(), rest.end());
  EXPECT_FALSE(d.Pending());
  return out;
}

using Keys = std::vector<std::string>;

TEST(KeyDecoder, DecodesByteSequences) {
  struct Case {
    std::string bytes;
    Keys want;
  };
  const Case cases[] = {
      {"\x1b[A", {"up"}},
      {"\x1b[B", {"down"}},
      {"\x1b[C", {"right"}},
      {"\x1b[D", {"left"}},
      {"\x1bOA", {"up"}},  // application cursor mode
      {"\x1bOD", {"left"}},
      {"\r", {"enter"}},
      {"\n", {"enter"}},
      {"\x1b", {"esc"}},
      {"\x7f", {"backspace"}},
      {"\x08", {"backspace"}},
      {"\t", {"tab"}},
      {"\x1b[Z", {"shift+tab"}},
      {"\x03", {"ctrl+c"}},
      {"\x01", {"ctrl+a"}},
      {"\x1a", {"ctrl+z"}},
      {"\x04", {"ctrl+d"}},
      {"q", {"q"}},
      {" ", {" "}},
      {"é", {"é"}},
      {"日", {"日"}},
      {"😀", {"😀"}},
      {"ab", {"a", "b"}},
      {"\x1b[H", {"home"}},
      {"\x1b[4~", {"end"}},
      {"\x1b[3~", {"delete"}},
      {"\x1b[5~", {"pgup"}},
      {"\x1b[6~", {"pgdown"}},
      {"\x1b[1;5A", {"ctrl+up"}},
      {"\x1b[1;2D", {"shift+left"}},
      {"\x1b[1;3C", {"alt+right"}},
      {"\x1bq", {"alt+q"}},
      {"\x1b\x1b", {"esc", "esc"}},
      {"\x1b[I", {}},  // focus report: not a key
      {"\x1b[200~", {}},
      // Numbers too large for any key make the sequence unknown instead of overflowing.
      {"\x1b[99999999999A", {}},
      {"\x1b[1;99999999999A", {}},
      {"\x1b[99999999999~x", {"x"}},
      {"\x1b[Ax", {"up", "x"}},
      {"\x80", {"\xEF\xBF\xBD"}},  // a stray continuation byte
      {"\xC3(", {"\xEF\xBF\xBD", "("}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Decode({c.bytes}), c.want) << "bytes: " << c.bytes;
  }
}

TEST(KeyDecoder, SplitReadsJoinUp) {
  struct Case {
    std::vector<std::string> chunks;
    Keys want;
  };
  const Case cases[] = {
      {{"\x1b", "[A"}, {"up"}},
      {{"\x1b[", "A"}, {"up"}},
      {{"\x1b[1;", "5", "B"}, {"ctrl+down"}},
      {{"\x1b", "O", "C"}, {"right"}},
      {{"\xC3", "\xA9"}, {"é"}},
      {{"\xF0\x9F", "\x98", "\x80"}, {"😀"}},
      {{"a\x1b", "[D", "b"}, {"a", "left", "b"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Decode(c.chunks), c.want) << "first chunk: " << c.chunks.front();
  }
}

TEST(KeyDecoder, LoneEscWaitsForTheTimeout) {
  KeyDecoder d;
  EXPECT_TRUE(d.Feed("\x1b").empty());
  EXPECT_TRUE(d.Pending());
  EXPECT_EQ(Names(d.Timeout()), Keys{"esc"});
  EXPECT_FALSE(d.Pending());

  // A sequence cut short by the timeout falls apart into what its bytes are.
  EXPECT_TRUE(d.Feed("\x1b[1;").empty());
  EXPECT_EQ(Names(d.Timeout()), (Keys{"alt+[", "1", ";"}));

  // Half a character is held back too, and shown as a replacement when nothing follows.
  EXPECT_TRUE(d.Feed("\xE6\x97").empty());
  EXPECT_TRUE(d.Pending());
  EXPECT_EQ(Names(d.Timeout()), Keys{"\xEF\xBF\xBD"});
}

}  // namespace
}  // namespace keld::term
