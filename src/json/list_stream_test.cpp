#include "json/list_stream.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "json/list_stream_impl.h"
#include "json/test_records.h"
#include "json/writer.h"

namespace keld::json {
namespace {

using testing::Item;
using testing::Score;

// What streaming a document made: the items handed on, whether the list was opened, the result.
struct Streamed {
  bool opened = false;
  std::vector<Item> items;
  Result<bool> result = false;
};

// Feeds `doc` in pieces of `piece` bytes (all at once for 0) with batches of `batch` bytes.
Streamed Stream(std::string_view doc, std::size_t piece, std::size_t batch) {
  Streamed s;
  ListReader<Score, Item> reader(
      &Score::Items, [&] { s.opened = true; },
      [&](std::vector<Item>& items) {
        EXPECT_TRUE(s.opened) << "items before the list opened";
        s.items.insert(s.items.end(), items.begin(), items.end());
      },
      batch);
  if (piece == 0) {
    piece = doc.size() + 1;
  }
  for (std::size_t at = 0; at < doc.size(); at += piece) {
    if (auto st = reader.Feed(doc.substr(at, piece)); !st) {
      s.result = std::unexpected(st.error());
      return s;
    }
  }
  s.result = reader.Finish();
  return s;
}

// Every way of cutting a document that matters: whole, byte by byte, odd pieces; batches of one
// item each and of everything.
constexpr std::size_t kPieces[] = {0, 1, 2, 3, 7, 64};
constexpr std::size_t kBatches[] = {1, 40, std::size_t{1} << 20};

// Streaming must read exactly what reading the whole document reads, and fail where it fails.
void ExpectSameAsWholeRead(const std::string& doc) {
  auto whole = Read<Score>(doc);
  for (std::size_t piece : kPieces) {
    for (std::size_t batch : kBatches) {
      SCOPED_TRACE(doc + " | piece " + std::to_string(piece) + ", batch " + std::to_string(batch));
      Streamed s = Stream(doc, piece, batch);
      if (!whole) {
        ASSERT_FALSE(s.result) << "streaming accepted what the reader refuses: "
                               << whole.error().text();
        if (whole.error().text().starts_with("json:")) {
          EXPECT_EQ(s.result.error().text(), whole.error().text());
        } else {
          EXPECT_TRUE(s.result.error().text().starts_with("invalid JSON: "))
              << s.result.error().text();
          EXPECT_NE(s.result.error().text().find(" at byte offset "), std::string::npos)
              << s.result.error().text();
        }
        continue;
      }
      ASSERT_TRUE(s.result) << s.result.error().text();
      EXPECT_EQ(*s.result, whole->Items.has_value());
      EXPECT_EQ(s.opened, whole->Items.has_value());
      EXPECT_EQ(Write(s.items, Layout::kCompact),
                Write(whole->Items.value_or(std::vector<Item>{}), Layout::kCompact));
    }
  }
}

TEST(ListReader, ReadsWhatTheWholeDocumentReads) {
  const std::string docs[] = {
      // the usual shapes
      R"({"items":[{"id":"a","label":"x"},{"id":"b","ttlMinutes":5,"home":{"city":"c"}}]})",
      R"({"items":[]})",
      R"({"items":null})",
      R"({})",
      R"({"value":1.5,"tags":["x"]})",
      "{ \"items\" :\n [ \n {\"id\":\"a\"} ,\n\t{\"id\":\"b\"} \n ] \n}\n",
      // other members around the list, with lists, brackets and the list's name inside them
      R"({"tags":["items","[",","],"items":[{"id":"1"}],"where":{"items":[1,2],"city":"]"}})",
      R"({"where":{"street":"s"},"value":2,"items":[{"id":"z"}],"tags":[]})",
      // names the reader matches without regard to case, or written with escapes
      R"({"ITEMS":[{"id":"upper"}]})",
      R"({"\u0069tems":[{"id":"escaped"}]})",
      R"({"it\"ems":[{"id":"not the list"}]})",
      // strings that hold quotes, backslashes, brackets and commas
      R"({"items":[{"id":"a\"],[{\\","label":"\\\\"},{"id":"\\\"}"}]})",
      R"({"items":[{"id":"\u00e9\ud83d\ude00","label":"line\nbreak"}]})",
      // items that are null, unknown members with deep values
      R"({"items":[null,{"id":"x","unknown":{"a":[[{"b":"]"}]]}},null]})",
      // an earlier member of the same name that is not a list: the later one wins
      R"({"items":null,"items":[{"id":"later"}]})",
      R"({"items":"wrong","items":[{"id":"later"}]})",
      // roots that are no object
      R"([{"id":"a"}])",
      R"(null)",
      R"("items")",
      R"(42)",
      // type errors inside items, in the first and in a later batch
      R"({"items":[{"id":1}]})",
      R"({"items":[{"id":"a"},{"id":"b"},{"home":{"city":[]}}]})",
      R"({"items":[{"id":"a"},7]})",
      R"({"items":{"id":"a"}})",
      R"({"value":"x","items":[{"id":"a"}]})",
      R"({"items":[{"id":"a"}],"where":5})",
      // invalid JSON
      "",
      " ",
      R"({"items":[)",
      R"({"items":[{"id":"a"})",
      R"({"items":[{"id":"a"},]})",
      R"({"items":[,{"id":"a"}]})",
      R"({"items":[{"id":"a"},,{"id":"b"}]})",
      R"({"items":[{"id":"a"} {"id":"b"}]})",
      R"({"items":[{"id":"a"}}})",
      R"({"items":[{"id":"a]})",
      R"({"items":[{"id":"a"}]} extra)",
      R"({"items":[{"id":"a"}]}{"items":[]})",
      R"({"items":[{"id":"a"}],})",
      R"({"items" [{"id":"a"}]})",
      R"({"items":[{"id":"\x"}]})",
      "{\"items\":[{\"id\":\"\xff\"}]}",
      R"({"items":[tru]})",
      R"({"\uZZZZ":[]})",
  };
  for (const std::string& doc : docs) {
    ExpectSameAsWholeRead(doc);
  }
  // Nesting at the parser's limit and one past it, inside an item and outside the list.
  for (std::size_t depth : {1020, 1021, 1022, 1023, 1024}) {
    std::string nest = std::string(depth, '[') + std::string(depth, ']');
    ExpectSameAsWholeRead(R"({"items":[{"id":"a","x":)" + nest + "}]}");
    ExpectSameAsWholeRead(R"({"where":{"x":)" + nest + R"(},"items":[{"id":"a"}]})");
  }
}

// The list reads what the whole reader reads where simdjson alone would refuse the text: numbers
// beyond 64 bits or the double range, lone surrogates, invalid UTF-8, in items and around them.
TEST(ListReader, MendsWhatTheReaderMends) {
  struct Case {
    std::string doc;
    std::string items;  // the items read, written compactly; empty when the reading fails
    std::string error;  // the reading's error otherwise
  };
  const Case cases[] = {
      {R"({"big":99999999999999999999,"items":[{"id":"a","x":1e400},{"id":"b","y":-1e400}],)"
       R"("tail":-99999999999999999999})",
       R"([{"id":"a","label":null,"home":null},{"id":"b","label":null,"home":null}])", ""},
      {R"({"items":[{"id":"Welcome \ud83d","label":"\udc00"},{"id":"\ud83d\ude00"}]})",
       "[{\"id\":\"Welcome \xEF\xBF\xBD\",\"label\":\"\xEF\xBF\xBD\",\"home\":null},"
       "{\"id\":\"\xF0\x9F\x98\x80\",\"label\":null,\"home\":null}]",
       ""},
      {"{\"items\":[{\"id\":\"caf\xE9\"},{\"id\":\"\xFF\xFE\"}],\"tags\":[\"\xC3\"]}",
       "[{\"id\":\"caf\xEF\xBF\xBD\",\"label\":null,\"home\":null},"
       "{\"id\":\"\xEF\xBF\xBD\xEF\xBF\xBD\",\"label\":null,\"home\":null}]",
       ""},
      // member names with lone surrogates or invalid UTF-8 name no list
      {"{\"items\\ud83d\":[{\"id\":\"no\"}],\"\xFFitems\":[{\"id\":\"no\"}],"
       "\"\\udc00\":1e400,\"items\":[{\"id\":\"a\"}]}",
       R"([{"id":"a","label":null,"home":null}])", ""},
      // a known member that cannot hold its number: that member's error, in an item or around
      {R"({"items":[{"id":"a"},{"id":"b","ttlMinutes":99999999999999999999}]})", "",
       "json: cannot unmarshal number into field items.ttlMinutes of type int64"},
      {R"({"items":[{"id":"a"}],"value":1e400})", "",
       "json: cannot unmarshal number into field value of type float64"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doc);
    ExpectSameAsWholeRead(c.doc);
    for (std::size_t batch : kBatches) {
      Streamed s = Stream(c.doc, 3, batch);
      if (c.error.empty()) {
        ASSERT_TRUE(s.result) << s.result.error().text();
        EXPECT_EQ(Write(s.items, Layout::kCompact), c.items);
      } else {
        ASSERT_FALSE(s.result);
        EXPECT_EQ(s.result.error().text(), c.error);
      }
    }
  }
}

// A syntax error names the same byte of the document whether the list is streamed or read whole:
// in an item of the first or a later batch, before or after the list, in a member name.
TEST(ListReader, SyntaxErrorsNameTheDocumentsOffset) {
  struct Case {
    std::string doc;
    std::string error;
  };
  const Case cases[] = {
      {R"({"items":[{"id":"a",}]})", "unexpected character '}' at byte offset 20"},
      {R"({"items":[{"id":"a"},{"id":"b"},{"id":"c" "d"}]})",
       "unexpected character '\"' at byte offset 42"},
      {R"({"items":[{"id":"\ud83d"},{"id":"\x"}]})",
       "unexpected character 'x' in string escape at byte offset 34"},
      {R"({"items":[{"id":"a"},]})", "unexpected character ']' at byte offset 21"},
      {"{\"items\":[{\"id\":\"a\"},\xFF]}", "unexpected byte 0xff at byte offset 21"},
      {R"({"items":[{"id":"a"},{"id":"b"}],"where":{"city":tru}})",
       "unexpected character '}' at byte offset 52"},
      {R"({"where":{"city":tru},"items":[{"id":"a"}]})",
       "unexpected character '}' at byte offset 20"},
      {R"({"where":[1},"items":[]})", "unexpected character '}' at byte offset 11"},
      {R"({"items":[{"id":"a"})", "unexpected end of text at byte offset 20"},
      {R"({"items":[{"id":"a"}],"x":"abc)", "unexpected end of text at byte offset 30"},
      {R"({"items":[]} x)", "unexpected character 'x' at byte offset 13"},
      {R"({"it\ems":[]})", "unexpected character 'e' in string escape at byte offset 5"},
      {R"({"\ud83d":1,"items":[{"id":"a"},{"id":1.}]})",
       "unexpected character '}' at byte offset 40"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doc);
    const std::string want = "invalid JSON: " + c.error;
    auto whole = Read<Score>(c.doc);
    ASSERT_FALSE(whole);
    EXPECT_EQ(whole.error().text(), want);
    for (std::size_t piece : kPieces) {
      for (std::size_t batch : kBatches) {
        Streamed s = Stream(c.doc, piece, batch);
        ASSERT_FALSE(s.result);
        EXPECT_EQ(s.result.error().text(), want) << "piece " << piece << ", batch " << batch;
      }
    }
  }
}

TEST(ListReader, HandsOnItemsInBatchesInOrder) {
  std::string doc = R"({"items":[)";
  for (int i = 0; i < 1000; ++i) {
    doc += (i > 0 ? "," : "") + std::string(R"({"id":"item-)") + std::to_string(i) + "\"}";
  }
  doc += "]}";
  ExpectSameAsWholeRead(doc);

  std::vector<std::size_t> sizes;
  ListReader<Score, Item> reader(
      &Score::Items, [] {}, [&](std::vector<Item>& b) { sizes.push_back(b.size()); }, 1024);
  ASSERT_TRUE(reader.Feed(doc));
  ASSERT_TRUE(reader.Finish());
  EXPECT_GT(sizes.size(), 10u) << "a batch is cut once it holds the batch size";
  std::size_t total = 0;
  for (std::size_t n : sizes) {
    total += n;
  }
  EXPECT_EQ(total, 1000u);
}

// Reading the whole document lets a later member of the list's name win; once a list has been
// handed on that cannot be undone, so streaming refuses the document instead.
TEST(ListReader, RefusesASecondListAfterTheFirst) {
  for (const char* doc :
       {R"({"items":[{"id":"a"}],"items":[{"id":"b"}]})", R"({"items":[],"ITEMS":null})"}) {
    for (std::size_t piece : kPieces) {
      Streamed s = Stream(doc, piece, 1);
      ASSERT_FALSE(s.result) << doc;
      EXPECT_EQ(s.result.error().text(), "invalid JSON: the list's member appears twice");
    }
  }
}

// Random documents made of the pieces that trouble a splitter, valid and not, in random pieces.
TEST(ListReader, AgreesWithTheReaderOnRandomDocuments) {
  // Long runs make strings and escapes straddle the 64-byte blocks the list is read in.
  const std::string run(61, 'r');
  const std::string atoms[] = {"{", "}", "[", "]", ",", ":", "\"", "\\", " ", "\"items\"", "\"id\"",
                               "\"x\"", "1", "null", "\"a,]\"", "{\"id\":\"q\"}",
                               "{\"id\":\"" + run + "\\\"" + run + "\"}", "\"" + run + "\\\\\"",
                               run,
                               // what the reader mends
                               "1e400", "99999999999999999999", "\"\\ud83d\"", "\\udc00", "\xFF",
                               "{\"id\":\"\xE9\",\"ttlMinutes\":1e400}"};
  std::mt19937 rng(20261215);
  for (int round = 0; round < 4000; ++round) {
    std::string doc = round % 2 == 0 ? R"({"items":[)" : "";
    int len = static_cast<int>(rng() % (round % 4 == 0 ? 40 : 12));
    for (int i = 0; i < len; ++i) {
      doc += atoms[rng() % std::size(atoms)];
    }
    if (round % 3 == 0) {
      doc += "]}";
    }
    auto whole = Read<Score>(doc);
    std::size_t piece = 1 + rng() % (round % 2 == 0 ? 5 : 200);
    Streamed s = Stream(doc, piece, 1 + rng() % 200);
    if (!s.result && s.result.error().text() == "invalid JSON: the list's member appears twice") {
      continue;
    }
    ASSERT_EQ(s.result.has_value(), whole.has_value())
        << doc << " | " << (whole ? s.result.error().text() : whole.error().text());
    if (whole) {
      EXPECT_EQ(Write(s.items, Layout::kCompact),
                Write(whole->Items.value_or(std::vector<Item>{}), Layout::kCompact))
          << doc;
    }
  }
}

// Random valid documents: items whose strings are full of quotes, backslashes, brackets and
// commas, with whitespace anywhere, streamed in random pieces and batches.
TEST(ListReader, ReadsRandomValidDocuments) {
  std::mt19937 rng(7);
  const char* bits[] = {"\\\"", "\\\\", "[", "]", "{", "}", ",", ":", "\\u0041", "é", "x", "\\n"};
  auto text = [&] {
    std::string s = "\"";
    for (int i = static_cast<int>(rng() % 90); i > 0; --i) {
      s += bits[rng() % std::size(bits)];
    }
    return s + "\"";
  };
  auto space = [&] { return std::string(rng() % 3, " \n\t"[rng() % 3]); };
  for (int round = 0; round < 300; ++round) {
    std::string doc = "{" + space() + R"("tags":[)" + text() + "]," + space() + R"("items")" +
                      space() + ":" + space() + "[";
    for (int i = static_cast<int>(rng() % 30); i > 0; --i) {
      doc += space() + R"({"id":)" + text() + R"(,"home":{"city":)" + text() + R"(},"x":[[)" +
             text() + "]]}" + space() + (i > 1 ? "," : "");
    }
    doc += space() + "]," + R"("where":{"street":)" + text() + "}}" + space();
    auto whole = Read<Score>(doc);
    ASSERT_TRUE(whole) << doc;
    Streamed s = Stream(doc, 1 + rng() % 300, 1 + rng() % 400);
    ASSERT_TRUE(s.result) << s.result.error().text() << " | " << doc;
    EXPECT_EQ(Write(s.items, Layout::kCompact), Write(*whole->Items, Layout::kCompact)) << doc;
  }
}

}  // namespace
}  // namespace keld::json
