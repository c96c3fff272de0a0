/*
 * Checks the plain tape builder against simdjson by giving both the same text and comparing the
 * two documents they leave. Each test hands texts to one shared check, which calls BuildTape,
 * parses with simdjson and, when BuildTape succeeded, compares tape words and string bytes. The
 * tests differ in the answer they expect: a fixed list that must be taken, a fixed list that must
 * be refused, and randomly edited texts where either answer will do.
 */
#include "json/tape.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace keld::json::detail {
namespace {

// simdjson's own document for `text`, or nullptr when simdjson refuses it.
const simdjson::dom::document* SimdjsonDocument(simdjson::dom::parser& parser,
                                                const std::string& text) {
  simdjson::dom::element root;
  if (parser.parse(text).get(root) != simdjson::SUCCESS) {
    return nullptr;
  }
  // The document belongs to `parser`, so the pointer holds only while that parser lives and until
  // it parses again.
  return &parser.doc;
}

// Compares two documents word for word, and every string they point to byte for byte.
void ExpectSameDocument(const simdjson::dom::document& want, const simdjson::dom::document& got,
                        const std::string& text) {
  // The payload of the root word is the index past the last word, hence the word count: for `1` it
  // is 4, namely root, type word, value word and closing root.
  const std::uint64_t words = want.tape[0] & simdjson::internal::JSON_VALUE_MASK;
  ASSERT_EQ(words, got.tape[0] & simdjson::internal::JSON_VALUE_MASK) << text;
  for (std::uint64_t i = 0; i < words; ++i) {
    ASSERT_EQ(want.tape[i], got.tape[i]) << text << " (word " << i << ")";
    const auto type = static_cast<char>(want.tape[i] >> 56);
    // The word after a number's type word is the raw value. It must be stepped over here, or its
    // top byte would be read as a type: a value with 0x22 on top would pass for a string.
    if (type == 'l' || type == 'u' || type == 'd') {
      ++i;
      ASSERT_EQ(want.tape[i], got.tape[i]) << text << " (number word " << i << ")";
    } else if (type == '"') {
      const std::uint64_t at = want.tape[i] & simdjson::internal::JSON_VALUE_MASK;
      std::uint32_t length = 0;
      std::memcpy(&length, want.string_buf.get() + at, sizeof length);
      // The tape words already matched, so one offset serves both buffers. The span is the 32-bit
      // length, the bytes and the NUL: 4 + 1 + 1 = 6 for "x".
      ASSERT_EQ(0, std::memcmp(want.string_buf.get() + at, got.string_buf.get() + at,
                               sizeof length + length + 1))
          << text << " (string at word " << i << ")";
    }
  }
}

// Builds `text` both ways; when BuildTape takes it, simdjson must build the very same document.
// Returns whether BuildTape took it.
bool CheckAgainstSimdjson(const std::string& text) {
  simdjson::dom::parser parser;
  simdjson::dom::document doc;
  const bool built = BuildTape(text, doc);
  const simdjson::dom::document* want = SimdjsonDocument(parser, text);
  if (built) {
    EXPECT_NE(want, nullptr) << "simdjson refuses what BuildTape took: " << text;
    // EXPECT_NE records a failure but carries on, so the null pointer still has to be kept from
    // the dereference.
    if (want != nullptr) {
      ExpectSameDocument(*want, doc, text);
    }
  }
  // A false result means nothing was compared, whatever simdjson made of the text.
  return built;
}

TEST(BuildTape, BuildsSimdjsonsDocumentForPlainJSON) {
  const std::vector<std::string> texts = {
      "{\n  \"api_key\": \"kv_0123\",\n  \"api_url\": \"http://127.0.0.1:8080/api\",\n"
      "  \"defaults\": {\"persona\": true, \"country\": \"DE\"}\n}\n",
      "{}",
      "[]",
      " [ ] ",
      "{\"a\":{}}",
      "[[],[[]],{}]",
      "null",
      "true",
      "false",
      "\"\"",
      "0",
      "-0",
      "-0.0",
      "0.0",
      "1",
      "-1",
      "9223372036854775807",
      "-9223372036854775808",
      "9223372036854775808",
      "18446744073709551615",
      "1.5",
      "-2.25e-3",
      "1E5",
      "1e+05",
      "1e-05",
      "3.141592653589793238462643383279",
      "2.2250738585072014e-308",
      "1.7976931348623157e308",
      "123456789012345678",
      "0.1",
      "5e-324",
      "[1,2.5,-3,\"x\",true,false,null]",
      R"({"a":1,"A":2,"a":3})",
      R"("quote \" backslash \\ slash \/ \b\f\n\r\t")",
      R"("\u0000 nul, \u00e9 \u20AC \uD83D\uDE00 \ud83d\ude00")",
      "\"é € 😀 \x7f\"",
      R"({"nested":{"list":[{"id":"x","n":[1,[2,[3]]]}]},"e":""})",
      " \t\r\n{ \"k\" : [ 1 , 2 ] } \t\r\n",
  };
  for (const std::string& text : texts) {
    EXPECT_TRUE(CheckAgainstSimdjson(text)) << "left to simdjson: " << text;
  }
}

// Texts that are not JSON, or that the reader must mend first: BuildTape leaves each to simdjson,
// whose refusal the reader turns into its error or its mended reading.
TEST(BuildTape, LeavesEverythingElseToSimdjson) {
  // Some entries sit just past a limit: 18446744073709551616 is one more than uint64_t holds, and
  // 600 nested arrays pass kMaxDepth at the 513th bracket. The last entry gives its length, 5,
  // because the literal would otherwise end at its embedded NUL.
  const std::vector<std::string> texts = {
      "",
      " ",
      "{",
      "}",
      "[1,]",
      "[,1]",
      "{\"a\"}",
      "{\"a\":}",
      "{\"a\":1,}",
      "{a:1}",
      "[1 2]",
      "01",
      "-",
      "1.",
      ".5",
      "+1",
      "1e",
      "1e+",
      "--1",
      "0x10",
      "tru",
      "truex",
      "nul",
      "[true1]",
      "1 2",
      "\"abc",
      "\"a\tb\"",
      "\"\\x\"",
      "\"\\u12\"",
      "\"\\uZZZZ\"",
      "\"\\uD800\"",
      "\"\\uDC00\"",
      "\"\\uD800\\u0041\"",
      "\"\\uD800x\"",
      "\"\xff\"",
      "\"\xc0\xaf\"",
      "\"\xed\xa0\x80\"",
      "\xef\xbb\xbf{}",
      "18446744073709551616",
      "-9223372036854775809",
      "1e400",
      "-1e400",
      "1e-400",
      "[1]x",
      "{\"a\":1}}",
      "NaN",
      "Infinity",
      std::string(600, '[') + std::string(600, ']'),
      std::string("\"a\0b\"", 5),
  };
  for (const std::string& text : texts) {
    EXPECT_FALSE(CheckAgainstSimdjson(text)) << "taken: " << text;
  }
}

// Random edits of JSON texts: whatever BuildTape takes, simdjson reads the same way.
TEST(BuildTape, AgreesWithSimdjsonOnEditedTexts) {
  const std::vector<std::string> seeds = {
      R"({"id":"ab","n":-12,"f":1.5e3,"ok":true,"no":null,"l":[1,"x\u00e9\n",{"k":[]}]})",
      R"([0,-0,1e5,"\ud83d\ude00","é",[{"":""}],false,9223372036854775807])",
  };
  const std::string alphabet = "{}[],:\"\\u0123456789-+.eEtruefalsn \t\nDdcC\xc3\xa9\xff";
  // The fixed seed and plain remainders, rather than a library distribution, give the same texts
  // on every run.
  std::mt19937 rng(21);
  int taken = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string text = seeds[static_cast<std::size_t>(round) % seeds.size()];
    const int edits = 1 + static_cast<int>(rng() % 3);
    // An erase can empty the text, and the remainder by its size below would then divide by zero.
    for (int e = 0; e < edits && !text.empty(); ++e) {
      const std::size_t at = rng() % text.size();
      const char c = alphabet[rng() % alphabet.size()];
      switch (rng() % 3) {
        case 0:
          text[at] = c;
          break;
        case 1:
          text.insert(at, 1, c);
          break;
        default:
          text.erase(at, 1);
          break;
      }
    }
    taken += CheckAgainstSimdjson(text) ? 1 : 0;
    // An ASSERT in ExpectSameDocument leaves only that helper, so the loop has to stop itself at
    // the first mismatch.
    if (testing::Test::HasFailure()) {
      return;
    }
  }
  // Without this floor, a BuildTape that refused every text would pass.
  EXPECT_GT(taken, 1000);  // the edits leave many texts valid, so both paths were compared
}

}  // namespace
}  // namespace keld::json::detail
