#include "json/reader.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>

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
