/*
 * Checks the JSON writer mostly by comparing its output with fixed text, so spacing, member order
 * and escapes all count. The tests go from single strings and numbers, through AppendString and
 * AppendNumber, up to records and lists through Write. The last one sends a long list through
 * WriteTo and compares the joined pieces with what Write returns, so the two ways of writing check
 * each other.
 */
#include "json/writer.h"

#include <gtest/gtest.h>

#include "json/scan.h"
#include "json/test_records.h"

namespace keld::json {
namespace {

using testing::Address;
using testing::Item;
using testing::ItemDetail;
using testing::Score;

// The build says which loops it asked for (KELD_SIMD, and SSE2 on x86-64): the tests of the writer
// and the list splitter then ran those, and a build with KELD_SIMD=OFF really tests the plain ones.
TEST(ScanPath, TheBuildOptionChoosesTheLoops) {
  constexpr ScanPath want = KELD_EXPECT_SSE2 ? ScanPath::kSse2 : ScanPath::kPlain;
  EXPECT_EQ(WriterScanPath(), want);
  EXPECT_EQ(ListStreamScanPath(), want);
}

TEST(WriteString, Escapes) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"<a href=\"x\">&</a>", R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e")"},
      {"tab\tnl\ncr\r", R"("tab\tnl\ncr\r")"},
      {std::string("nul\0bell\x07", 9), R"("nul\u0000bell\u0007")"},
      {"back\\slash", R"("back\\slash")"},
      {"日本 é", "\"日本 é\""},
      {"line\xE2\x80\xA8para\xE2\x80\xA9", R"("line\u2028para\u2029")"},
      {"bad\xFFutf8", R"("bad\ufffdutf8")"},
      {"\x1b[31m", R"("\u001b[31m")"},
  };
  for (const auto& c : cases) {
    std::string out;
    AppendString(out, c.in);
    EXPECT_EQ(out, c.want) << c.in;
  }
}

// Long text is scanned many bytes at a time: a byte that needs escaping is found wherever it sits.
TEST(WriteString, EscapesAnywhereInLongText) {
  struct Case {
    std::string in, want;
  };
  // \x7f and é both come through unchanged, by different ways: 0x7f counts as plain, while the
  // first byte of é ends the plain run and the character is then decoded and copied whole.
  const Case specials[] = {{"\"", "\\\""},
                           {"\\", "\\\\"},
                           {"<", "\\u003c"},
                           {">", "\\u003e"},
                           {"&", "\\u0026"},
                           {"\x01", "\\u0001"},
                           {"\n", "\\n"},
                           {"\x7f", "\x7f"},
                           {"é", "é"},
                           {"\xff", "\\ufffd"},
                           {"\xE2\x80\xA8", "\\u2028"}};
  for (const Case& c : specials) {
    // With SSE2 the scan first takes offsets 0 to 15 and 16 to 31 as blocks, then the rest byte by
    // byte. So at 5 the special sits in the first block, at 20 in the second and at 35 in the
    // tail.
    for (std::size_t at = 0; at < 40; ++at) {
      std::string before(at, 'a');
      std::string after(40 - at, 'z');
      std::string out;
      AppendString(out, before + c.in + after);
      EXPECT_EQ(out, "\"" + before + c.want + after + "\"") << "at " << at;
    }
  }
}

TEST(WriteNumber, ShortestRoundTrip) {
  struct Case {
    double in;
    std::string want;
  };
  // Both limits are tested from each side: 1e-6 and 1e20 print in plain notation, 1e-7 and 1e21
  // with an exponent. Zero is below 1e-6 yet prints as 0, through its own condition in
  // AppendNumber. For 1e-7 to_chars gives 1e-07, and the writer drops the padding zero.
  const Case cases[] = {
      {0.95, "0.95"},
      {1.0, "1"},
      {0, "0"},
      {-2.5, "-2.5"},
      {1e21, "1e+21"},
      {1e20, "100000000000000000000"},
      {1e-7, "1e-7"},
      {1e-6, "0.000001"},
      {0.1 + 0.2, "0.30000000000000004"},
      {123456789.125, "123456789.125"},
      {-1.5e-9, "-1.5e-9"},
      {2.5e300, "2.5e+300"},
  };
  for (const auto& c : cases) {
    std::string out;
    AppendNumber(out, c.in);
    EXPECT_EQ(out, c.want);
  }
}

TEST(WriteRecord, LayoutsAndRules) {
  Item bare{.ID = "a1"};
  // Label is present but empty and has no omit rule, so it must print as "" and not as null.
  Item full{.ID = "b2", .Label = "", .TTL = 60, .Expired = true, .Home = Address{"1 Main", "Oslo"}};
  struct Case {
    const char* name;
    std::string got, want;
  };
  const Case cases[] = {
      {"absent optionals are null, zeros omitted", Write(bare, Layout::kCompact),
       R"({"id":"a1","label":null,"home":null})"},
      {"present empty label kept", Write(full, Layout::kCompact),
       R"({"id":"b2","label":"","ttlMinutes":60,"expired":true,"home":{"street":"1 Main","city":"Oslo"}})"},
      {"indented", Write(bare, Layout::kIndented),
       "{\n  \"id\": \"a1\",\n  \"label\": null,\n  \"home\": null\n}"},
      {"embedded members stand at the top level",
       Write(ItemDetail{{.ID = "c"}, 3}, Layout::kCompact),
       R"({"id":"c","label":null,"home":null,"count":3})"},
      {"empty list, absent list, nested object", Write(Score{}, Layout::kIndented),
       "{\n  \"value\": 0,\n  \"tags\": [],\n  \"items\": null,\n  \"where\": {\n    \"street\": "
       "\"\",\n    \"city\": \"\"\n  }\n}"},
      {"list of records", Write(std::vector<Item>{bare, bare}, Layout::kIndented),
       "[\n  {\n    \"id\": \"a1\",\n    \"label\": null,\n    \"home\": null\n  },\n  {\n    "
       "\"id\": "
       "\"a1\",\n    \"label\": null,\n    \"home\": null\n  }\n]"},
      {"empty list alone", Write(std::vector<Item>{}, Layout::kIndented), "[]"},
      {"absent list alone", Write(std::optional<std::vector<Item>>{}, Layout::kIndented), "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.got, c.want) << c.name;
  }
}

// A sink gets the same text as Write, in pieces, so that a long list is never whole in memory.
TEST(WriteRecord, SinkGetsTheSameTextInPieces) {
  std::vector<Item> items;
  // In compact form these items come to about 172,000 bytes: two pieces of just over 65,536 and a
  // remainder, which satisfies the count of more than two below.
  for (int i = 0; i < 3000; ++i) {
    items.push_back(
        Item{.ID = "item-" + std::to_string(i), .Label = "<" + std::to_string(i) + ">"});
  }
  for (Layout layout : {Layout::kCompact, Layout::kIndented}) {
    std::vector<std::string> pieces;
    WriteTo(items, layout, [&](std::string_view s) { pieces.emplace_back(s); });
    std::string joined;
    for (const std::string& p : pieces) {
      // The writer looks at the size only after a whole list item, so a piece may pass kPiece by
      // part of one item.
      EXPECT_LT(p.size(), 2 * Writer::kPiece);
      joined += p;
    }
    EXPECT_GT(pieces.size(), 2u);
    EXPECT_EQ(joined, Write(items, layout));
  }
  // A record outside a list never reaches the size check in ListItem, so its text arrives as the
  // single piece that WriteTo hands over at the end.
  std::vector<std::string> one;
  WriteTo(Item{.ID = "a1"}, Layout::kCompact, [&](std::string_view s) { one.emplace_back(s); });
  EXPECT_EQ(one, std::vector<std::string>{R"({"id":"a1","label":null,"home":null})"});
}

}  // namespace
}  // namespace keld::json
