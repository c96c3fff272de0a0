/*
 * Checks that the schemas generated from field tables have the right types, property order and
 * required members. Most cases compare the complete schema text, first for a local record and then
 * for records of the api, so a change to one of those field tables shows up here. The last test
 * looks only at the required list of a larger record.
 */
#include "mcp/schema.h"

#include <gtest/gtest.h>

#include "api/records.h"

namespace keld::mcp {
namespace {

// A record with each kind of member: always written, omitted when zero, optional, a list.
struct Sample {
  std::string Name{};
  std::int64_t Count = 0;
  std::optional<double> Score{};
  // False is a zero value, but the table gives this member no omit rule, so the writer prints it
  // anyway and the schema lists it as required.
  bool Flag = false;
  std::vector<std::string> Tags{};

  static constexpr auto Fields() {
    // The order here sets the order of both the properties and the required list. Only count may
    // be left out of the output, so it is the one name missing from required.
    return std::make_tuple(json::F("name", &Sample::Name),
                           json::F("count", &Sample::Count, json::Omit::kWhenZero),
                           json::F("score", &Sample::Score), json::F("flag", &Sample::Flag),
                           json::F("tags", &Sample::Tags));
  }
};

TEST(Schema, FollowsTheFieldTables) {
  struct Case {
    const char* what;
    std::string schema;
    const char* want;
  };
  // An optional shows up only as "null" beside the type; it stays required, because the writer
  // prints null for an absent value. In an optional list the null belongs to the array and not to
  // its items, which keep a plain "object" type.
  const Case cases[] = {
      {"each kind of member; omitted-when-zero is not required", Schema<Sample>(),
       R"({"type":"object","properties":{"name":{"type":"string"},"count":{"type":"integer"},)"
       R"("score":{"type":["number","null"]},"flag":{"type":"boolean"},)"
       R"("tags":{"type":"array","items":{"type":"string"}}},)"
       R"("required":["name","score","flag","tags"]})"},
      {"an optional text", Schema<api::VerifySource>(),
       R"({"type":"object","properties":{"messageId":{"type":"string"},"from":{"type":"string"},)"
       R"("subject":{"type":["string","null"]}},"required":["messageId","from","subject"]})"},
      {"an optional record nests its schema and admits null", Schema<api::WaitResult>(),
       R"({"type":"object","properties":{"timedOut":{"type":"boolean"},)"
       R"("message":{"type":["object","null"],"properties":{"id":{"type":"string"},)"
       R"("from":{"type":"string"},"fromName":{"type":["string","null"]},)"
       R"("subject":{"type":["string","null"]},"snippet":{"type":["string","null"]},)"
       R"("receivedAt":{"type":"string"}},)"
       R"("required":["id","from","fromName","subject","snippet","receivedAt"]}},)"
       R"("required":["timedOut","message"]})"},
      {"an optional list of records", Schema<api::MessageList>(),
       R"({"type":"object","properties":{"messages":{"type":["array","null"],"items":)"
       R"({"type":"object","properties":{"id":{"type":"string"},"from":{"type":"string"},)"
       R"("fromName":{"type":["string","null"]},"subject":{"type":["string","null"]},)"
       R"("snippet":{"type":["string","null"]},"receivedAt":{"type":"string"}},)"
       R"("required":["id","from","fromName","subject","snippet","receivedAt"]}}},)"
       R"("required":["messages"]})"},
      {"an embedded record's members stand first, then its own", Schema<api::ExtendResult>(),
       R"({"type":"object","properties":{"id":{"type":"string"},"expiresAt":{"type":"string"},)"
       R"("ttlMinutes":{"type":"integer"},"label":{"type":["string","null"]}},)"
       R"("required":["id","expiresAt","ttlMinutes","label"]})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.schema, c.want) << c.what;
  }
}

// The identity's omitted-when-zero members are the ones a reader may not find.
TEST(Schema, IdentityRequiresOnlyWhatIsAlwaysWritten) {
  std::string s = Schema<api::IdentityDetail>();
  // The search text runs from the key to the closing bracket, so an extra, missing or reordered
  // name makes it fail. The properties before it are left open.
  EXPECT_NE(s.find(R"("required":["id","email","password","inboxId","expiresAt","label",)"
                   R"("persona","messageCount"])"),
            std::string::npos)
      << s;
}

}  // namespace
}  // namespace keld::mcp
