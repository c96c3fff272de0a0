#include "json/reader.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>

#include "json/reader_impl.h"
#include "json/test_records.h"
#include "json/writer.h"

namespace keld::json {
namespace {

using testing::Item;
using testing::ItemDetail;
using testing::Score;

TEST(Read, MatchesNamesExactlyThenWithoutCase) {
  auto r = Read<Item>(R"({"ID":"x","Label":"L","TTLMINUTES":5,"unknown":{"deep":[1,2]}})");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->ID, "x");
  EXPECT_EQ(r->Label, "L");
  EXPECT_EQ(r->TTL, 5);

  // An exact match wins over an earlier case-insensitive one.
  auto both = Read<Item>(R"({"id":"exact","ID":"folded"})");
  ASSERT_TRUE(both);
  EXPECT_EQ(both->ID, "folded");  // the later member still writes the field, as it arrives
}

TEST(Read, NullAndAbsentLeaveFieldsEmpty) {
  auto r = Read<Item>(R"({"id":null,"label":null,"home":null})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->ID, "");
  EXPECT_FALSE(r->Label.has_value());
  EXPECT_FALSE(r->Home.has_value());

  auto empty = Read<Item>(R"({"label":""})");
  ASSERT_TRUE(empty);
  ASSERT_TRUE(empty->Label.has_value());
  EXPECT_EQ(*empty->Label, "");

  auto lists = Read<Score>(R"({"items":null})");
  ASSERT_TRUE(lists);
  EXPECT_FALSE(lists->Items.has_value());
  auto empty_list = Read<Score>(R"({"items":[]})");
  ASSERT_TRUE(empty_list);
  ASSERT_TRUE(empty_list->Items.has_value());
  EXPECT_TRUE(empty_list->Items->empty());
}

TEST(Read, WrongTypeFailsAfterFillingTheRest) {
  Item item;
  auto st = ReadInto(item, R"({"id":42,"label":"kept","ttlMinutes":"sixty","expired":true})");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "json: cannot unmarshal number into field id of type string");
  EXPECT_EQ(item.Label, "kept");
  EXPECT_TRUE(item.Expired);

  struct Case {
    const char* json;
    const char* want;
  };
  const Case cases[] = {
      {R"({"ttlMinutes":1.5})",
       "json: cannot unmarshal number into field ttlMinutes of type int64"},
      {R"({"ttlMinutes":18446744073709551615})",
       "json: cannot unmarshal number into field ttlMinutes of type int64"},
      {R"({"home":{"city":[]}})",
       "json: cannot unmarshal array into field home.city of type string"},
      {R"({"expired":"yes"})", "json: cannot unmarshal string into field expired of type bool"},
      {R"([1])", "json: cannot unmarshal array into value of type object"},
  };
  for (const auto& c : cases) {
    auto r = Read<Item>(c.json);
    ASSERT_FALSE(r) << c.json;
    EXPECT_EQ(r.error().text(), c.want);
  }
}

// What a standard decoder takes, simdjson refuses: numbers beyond 64 bits or the double range,
// lone surrogate escapes, invalid UTF-8 in strings. Unknown members holding them are skipped, a
// known member is read as that decoder reads it, and the rest of the record is filled either way.
TEST(Read, MendsWhatAStandardDecoderAccepts) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string json;
    std::string id;     // Item.ID after reading
    std::string label;  // *Item.Label after reading
    std::int64_t ttl;   // Item.TTL after reading
    std::string error;  // empty when the reading succeeds
  };
  const Case cases[] = {
      // unknown members, whatever their numbers
      {R"({"id":"a","unknownBig":99999999999999999999,"x":1e400,"y":-1e400,"label":"l"})", "a", "l",
       0, ""},
      {R"({"id":"a","z":-99999999999999999999,"deep":[{"n":1e999999999999999999999}],"label":"l"})",
       "a", "l", 0, ""},
      {R"({"id":"a","digits":)" + std::string(400, '9') + R"(,"label":"l","ttlMinutes":3})", "a",
       "l", 3, ""},
      // a known integer member that does not fit: its own type error, the rest still filled
      {R"({"id":"a","ttlMinutes":99999999999999999999,"label":"kept"})", "a", "kept", 0,
       "json: cannot unmarshal number into field ttlMinutes of type int64"},
      {R"({"ttlMinutes":-9223372036854775809,"id":"a","label":"kept"})", "a", "kept", 0,
       "json: cannot unmarshal number into field ttlMinutes of type int64"},
      {R"({"id":"a","ttlMinutes":1e400,"label":"kept"})", "a", "kept", 0,
       "json: cannot unmarshal number into field ttlMinutes of type int64"},
      {R"({"id":1e400,"label":"kept"})", "", "kept", 0,
       "json: cannot unmarshal number into field id of type string"},
      // lone surrogates: the replacement character; a pair stays a pair
      {R"({"id":"Welcome \ud83d","label":"\udc00x"})", "Welcome " + fffd, fffd + "x", 0, ""},
      {R"({"id":"\ud83d\ud83d\ude00","label":"\ud83d\u0041\uDBFF"})", fffd + "\xF0\x9F\x98\x80",
       fffd + "A" + fffd, 0, ""},
      {R"({"id":"\ud83d\n","label":"\\ud83d"})", fffd + "\n", "\\ud83d", 0, ""},
      // a member name with a lone surrogate is one the program does not know
      {R"({"\ud83did":"x","id":"a","label":"l"})", "a", "l", 0, ""},
      // invalid UTF-8: each byte that starts no character becomes U+FFFD
      {"{\"id\":\"caf\xE9\",\"label\":\"\xE2\x82\"}", "caf" + fffd, fffd + fffd, 0, ""},
      {"{\"id\":\"\xED\xA0\x80\",\"label\":\"\xC0\xAF\xF4\x90\x80\x80\"}", fffd + fffd + fffd,
       fffd + fffd + fffd + fffd + fffd + fffd, 0, ""},
      {"{\"id\":\"ok \xC3\xA9\",\"l\xFF\":1,\"label\":\"\xFF\"}", "ok \xC3\xA9", fffd, 0, ""},
      // everything at once, with a type error in the middle
      {"{\"id\":\"\xFF\\ud83d\",\"ttlMinutes\":1e400,\"big\":99999999999999999999,"
       "\"label\":\"\\udfff\"}",
       fffd + fffd, fffd, 0, "json: cannot unmarshal number into field ttlMinutes of type int64"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    Item item;
    auto st = ReadInto(item, c.json);
    if (c.error.empty()) {
      EXPECT_TRUE(st) << st.error().text();
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().text(), c.error);
    }
    EXPECT_EQ(item.ID, c.id);
    ASSERT_TRUE(item.Label.has_value());
    EXPECT_EQ(*item.Label, c.label);
    EXPECT_EQ(item.TTL, c.ttl);
  }
}

// A floating-point member takes the nearest double; beyond the double range it is that member's
// type error. Lists of another type refuse such numbers as numbers.
TEST(Read, FloatingPointMembersTakeTheNearestDouble) {
  struct Case {
    const char* json;
    double value;
    const char* error;  // empty when the reading succeeds
  };
  const Case cases[] = {
      {R"({"value":99999999999999999999,"tags":["t"]})", 1e20, ""},
      {R"({"value":-99999999999999999999,"tags":["t"],"x":"\ud800"})", -1e20, ""},
      {R"({"value":18446744073709551616,"tags":["t"]})", 18446744073709551616.0, ""},
      {R"({"value":1e-400,"tags":["t"],"x":1e400})", 0, ""},
      {R"({"value":2.5,"tags":["t"],"x":1e400,"y":99999999999999999999})", 2.5, ""},
      {R"({"value":1e400,"tags":["t"]})", 0,
       "json: cannot unmarshal number into field value of type float64"},
      {R"({"tags":["t"],"value":-1.8e308})", 0,
       "json: cannot unmarshal number into field value of type float64"},
      {R"({"value":3,"tags":["t",99999999999999999999]})", 3,
       "json: cannot unmarshal number into field tags of type string"},
      {R"({"value":3,"tags":["t",1e400]})", 3,
       "json: cannot unmarshal number into field tags of type string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    Score score;
    auto st = ReadInto(score, c.json);
    if (*c.error == '\0') {
      EXPECT_TRUE(st) << st.error().text();
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().text(), c.error);
    }
    EXPECT_EQ(score.Value, c.value);
    ASSERT_FALSE(score.Tags.empty());
    EXPECT_EQ(score.Tags[0], "t");
  }

  // Numbers beyond the range read as a stand-in that no other number of the text has: a number
  // that happens to equal it is still read as itself.
  auto mended = detail::Mend(R"([1e400])");
  ASSERT_TRUE(mended);
  ASSERT_TRUE(mended->out_of_range);
  const std::string taken = Write(Score{.Value = *mended->out_of_range}, Layout::kCompact);
  const std::string doc = taken.substr(0, taken.size() - 1) + R"(,"x":1e400})";
  auto r = Read<Score>(doc);
  ASSERT_TRUE(r) << r.error().text() << " | " << doc;
  EXPECT_EQ(r->Value, *mended->out_of_range);
}

// A text that is no JSON fills nothing; the error says what was found where.
TEST(Read, SyntaxErrorsNameTheByteOffset) {
  struct Case {
    std::string json;
    std::string error;
  };
  const Case cases[] = {
      {"", "invalid JSON: unexpected end of text at byte offset 0"},
      {"  \n", "invalid JSON: unexpected end of text at byte offset 3"},
      {"{", "invalid JSON: unexpected end of text at byte offset 1"},
      {R"({"id":"x")", "invalid JSON: unexpected end of text at byte offset 9"},
      {R"({"id":"x)", "invalid JSON: unexpected end of text at byte offset 8"},
      {"nul", "invalid JSON: unexpected end of text at byte offset 3"},
      {"[tru]", "invalid JSON: unexpected character ']' at byte offset 4"},
      {R"({"id":"x",})", "invalid JSON: unexpected character '}' at byte offset 10"},
      {R"([1,])", "invalid JSON: unexpected character ']' at byte offset 3"},
      {R"({"id" "x"})", "invalid JSON: unexpected character '\"' at byte offset 6"},
      {R"({"id":"x"]})", "invalid JSON: unexpected character ']' at byte offset 9"},
      {"{} extra", "invalid JSON: unexpected character 'e' at byte offset 3"},
      {"\xEF\xBB\xBF{}", "invalid JSON: unexpected byte 0xef at byte offset 0"},
      {R"({"id":01})", "invalid JSON: unexpected character '1' at byte offset 7"},
      {R"({"id":1.})", "invalid JSON: unexpected character '}' at byte offset 8"},
      {R"({"id":-})", "invalid JSON: unexpected character '}' at byte offset 7"},
      {R"({"id":1e+})", "invalid JSON: unexpected character '}' at byte offset 9"},
      {R"({"id":"\x"})",
       "invalid JSON: unexpected character 'x' in string escape at byte offset 8"},
      {R"({"id":"\u12G4"})",
       "invalid JSON: unexpected character 'G' in string escape at byte offset 11"},
      {"{\"id\":\"a\nb\"}", "invalid JSON: unexpected byte 0x0a in string at byte offset 8"},
      // what can be mended does not hide a later fault
      {R"({"a":"\ud83d","b":1e400,"c":99999999999999999999,"id":"\ud83d\uZZZZ"})",
       "invalid JSON: unexpected character 'Z' in string escape at byte offset 63"},
      {"{\"a\":\"\xFF\",\"b\":1e400 ]", "invalid JSON: unexpected character ']' at byte offset 19"},
      // nested one level past the parser's limit
      {std::string(1025, '['), "invalid JSON: nested too deeply at byte offset 1024"},
      {std::string(1023, '[') + "[1]" + std::string(1023, ']'),
       "invalid JSON: nested too deeply at byte offset 1024"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json.substr(0, 80));
    Item item;
    auto st = ReadInto(item, c.json);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), c.error);
    EXPECT_EQ(item.ID, "") << "invalid JSON fills nothing";
  }
  // At the limit, both are read.
  EXPECT_TRUE(Read<std::vector<std::vector<std::string>>>("[[]]"));
  std::string at_limit = std::string(1024, '[') + std::string(1024, ']');
  EXPECT_NE(Read<Item>(at_limit).error().text().find("cannot unmarshal array"), std::string::npos);
}

// The mending pass must take exactly the JSON simdjson takes, apart from what it mends: random
// documents of troublesome pieces, and valid documents with random bytes changed.
TEST(Read, MendAgreesWithSimdjson) {
  const std::string atoms[] = {"{",
                               "}",
                               "[",
                               "]",
                               ",",
                               ":",
                               "\"",
                               "\\",
                               " ",
                               "\n",
                               "\"id\"",
                               "\"x\"",
                               "1",
                               "-",
                               "0",
                               ".",
                               "e",
                               "+",
                               "01",
                               "1.5",
                               "-0",
                               "1e400",
                               "99999999999999999999",
                               "18446744073709551615",
                               "-9223372036854775808",
                               "tru",
                               "true",
                               "null",
                               "false",
                               "\\u",
                               "\\ud83d",
                               "\\ude00",
                               "\\u0041",
                               "\\n",
                               "\\x",
                               "\xFF",
                               "\xC3",
                               "\xA9",
                               "\xE2\x82\xAC",
                               "\xED\xA0\x80",
                               "\x01",
                               "\x7F",
                               "\t",
                               "\"\\ud83d\"",
                               "\"\xF0\x9F\x98\x80\"",
                               "[1e400,-1e400]"};
  std::mt19937 rng(1415);
  simdjson::dom::parser parser;
  auto check = [&](const std::string& doc) {
    SCOPED_TRACE(doc);
    const bool simdjson_takes = parser.parse(doc).error() == simdjson::SUCCESS;
    auto mended = detail::Mend(doc);
    if (simdjson_takes) {
      ASSERT_TRUE(mended) << "refused JSON simdjson takes: " << mended.error().ToError().text();
      EXPECT_TRUE(mended->text.empty()) << "mended JSON simdjson takes";
      return;
    }
    if (!mended) {
      EXPECT_LE(mended.error().offset, doc.size());
      return;
    }
    ASSERT_FALSE(mended->text.empty()) << "took JSON simdjson refuses without mending it";
    EXPECT_EQ(parser.parse(mended->text).error(), simdjson::SUCCESS) << mended->text;
    auto again = detail::Mend(mended->text);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->text.empty()) << "mending twice changes the text again";
  };
  for (int round = 0; round < 20000; ++round) {
    std::string doc;
    const int len = static_cast<int>(rng() % 14);
    for (int i = 0; i < len; ++i) {
      doc += atoms[rng() % std::size(atoms)];
    }
    check(doc);
    check("{\"a\":[" + doc + "]}");
    check("\"" + doc + "\"");
  }
  const std::string valid =
      R"({"id":"caf\u00e9 \ud83d\ude00","n":[1,-2.5e3,0,{"x":null,"y":true}],"s":"a\"b"})";
  for (int round = 0; round < 20000; ++round) {
    std::string doc = valid;
    for (int k = 1 + static_cast<int>(rng() % 3); k > 0; --k) {
      doc[rng() % doc.size()] = static_cast<char>(rng() % 256);
    }
    check(doc);
  }
}

TEST(Read, InvalidJSONIsAnError) {
  for (const char* bad : {"", "{", R"({"id":"x")", "nul", R"({"id":"\xff"})", "{} extra"}) {
    auto r = Read<Item>(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().text().rfind("invalid JSON: ", 0), 0u) << r.error().text();
  }
  std::string deep(100000, '[');
  deep += std::string(100000, ']');
  EXPECT_FALSE(Read<Item>(deep));
}

TEST(Read, WhatTheWriterPrintsReadsBack) {
  ItemDetail d;
  d.ID = "id-1";
  d.Label = "<b>&";
  d.TTL = 90;
  d.Home = testing::Address{"Straße 1", "Köln"};
  d.Count = 7;
  for (Layout layout : {Layout::kCompact, Layout::kIndented}) {
    auto back = Read<ItemDetail>(Write(d, layout));
    ASSERT_TRUE(back);
    EXPECT_EQ(Write(*back, Layout::kCompact), Write(d, Layout::kCompact));
  }
  Score s{.Value = 0.1 + 0.2, .Tags = {"a", "b"}, .Items = std::vector<Item>{{.ID = "z"}}};
  auto sb = Read<Score>(Write(s, Layout::kIndented));
  ASSERT_TRUE(sb);
  EXPECT_EQ(sb->Value, s.Value);
  EXPECT_EQ(Write(*sb, Layout::kCompact), Write(s, Layout::kCompact));
}

// The parser reads up to 64 bytes past the text; text without that room is copied first.
// Text that ends right before an unreadable page shows a read past its end as a crash.
TEST(Read, NeverReadsPastTheText) {
  const std::string text = R"({"id":"in-place","label":"x","home":{"street":"s","city":"c"}})";
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  void* mem = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mem, MAP_FAILED);
  char* guard = static_cast<char*>(mem) + page;
  ASSERT_EQ(mprotect(guard, page, PROT_NONE), 0);
  char* at = guard - text.size();
  std::memcpy(at, text.data(), text.size());
  auto edge = Read<Item>(std::string_view(at, text.size()));
  munmap(mem, 2 * page);
  ASSERT_TRUE(edge) << edge.error().text();
  EXPECT_EQ(edge->ID, "in-place");

  // A string with room past its end is parsed where it is, one without is copied: same result.
  std::string tight(text);
  tight.shrink_to_fit();
  std::string roomy;
  roomy.reserve(text.size() + simdjson::SIMDJSON_PADDING);
  roomy = text;
  for (const std::string* s : {&tight, &roomy}) {
    auto r = Read<Item>(*s);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->ID, "in-place");
    ASSERT_TRUE(r->Home);
    EXPECT_EQ(r->Home->City, "c");
  }
  std::string bad = R"({"id":)";
  bad.reserve(bad.size() + simdjson::SIMDJSON_PADDING);
  EXPECT_FALSE(Read<Item>(bad));
}

}  // namespace
}  // namespace keld::json
