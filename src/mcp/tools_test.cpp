/*
 * Checks the tool table from outside, through FindTool, CheckArgs and ToolsListJSON, without a
 * client, so no tool is actually run. One test feeds CheckArgs accepted and refused arguments, one
 * looks at fallbacks and at what counts as given, and one parses the tools/list reply back and
 * inspects each entry. The expectations quote the table's names, fallbacks and row positions, so a
 * change there needs one here.
 */
#include "mcp/tools.h"

#include <gtest/gtest.h>
#include <simdjson.h>

#include <set>
#include <string>

namespace keld::mcp {
namespace {

// The element points into the document that `p` owns: it is good only until `p` parses again or is
// destroyed. A parse failure is recorded but doesn't stop the test.
simdjson::dom::element Parse(simdjson::dom::parser& p, const std::string& text) {
  simdjson::dom::element e;
  EXPECT_EQ(p.parse(text).get(e), simdjson::SUCCESS) << text;
  return e;
}

TEST(CheckArgs, RefusesNamingTheArgument) {
  struct Case {
    const char* tool;
    const char* arguments;  // nullptr: left out
    const char* refused;    // the argument named, or nullptr when accepted
  };
  // Several rows sit right at an edge: 5.0 is whole and passes while 5.5 doesn't, 1e300 is whole
  // but out of range, 18446744073709551615 is one below 2^64 and too big for an int64, and
  // max_body_bytes 0 is just under its minimum of 1.
  const Case cases[] = {
      {"get_identity", R"({"identity_id":"abc"})", nullptr},
      {"get_identity", R"({})", "identity_id"},
      {"get_identity", nullptr, "identity_id"},
      {"get_identity", R"({"identity_id":""})", "identity_id"},
      {"get_identity", R"({"identity_id":7})", "identity_id"},
      {"get_identity", R"({"identity_id":null})", "identity_id"},
      {"get_identity", R"({"identity_id":"a","extra":1})", "extra"},
      {"get_identity", R"([1])", "arguments"},
      {"list_identities", nullptr, nullptr},
      {"list_identities", R"({})", nullptr},
      {"wait_for_message", R"({"identity_id":"a","timeout_seconds":5})", nullptr},
      {"wait_for_message", R"({"identity_id":"a","timeout_seconds":5.0})", nullptr},
      {"wait_for_message", R"({"identity_id":"a","timeout_seconds":5.5})", "timeout_seconds"},
      {"wait_for_message", R"({"identity_id":"a","timeout_seconds":"5"})", "timeout_seconds"},
      {"wait_for_message", R"({"identity_id":"a","timeout_seconds":1e300})", "timeout_seconds"},
      {"wait_for_message", R"({"identity_id":"a","timeout_seconds":18446744073709551615})",
       "timeout_seconds"},
      {"wait_for_message", R"({"identity_id":"a","timeout_seconds":-1})", "timeout_seconds"},
      {"read_message", R"({"identity_id":"a","message_id":"m","max_body_bytes":0})",
       "max_body_bytes"},
      {"read_message", R"({"identity_id":"a"})", "message_id"},
      {"create_identity", R"({"persona":"yes"})", "persona"},
      {"create_identity", R"({"persona":true,"country":"US","ttl_minutes":60})", nullptr},
  };
  // Lives outside the loop so that the document behind `e` is still there when CheckArgs reads it;
  // each case replaces the one before.
  simdjson::dom::parser parser;
  for (const Case& c : cases) {
    const Tool* tool = FindTool(c.tool);
    ASSERT_NE(tool, nullptr) << c.tool;
    // Used in failure messages too, hence the "" for a case without arguments: a std::string can't
    // be made from a null pointer.
    std::string text = c.arguments != nullptr ? c.arguments : "";
    simdjson::dom::element e;
    if (c.arguments != nullptr) {
      e = Parse(parser, text);
    }
    auto args = CheckArgs(*tool, c.arguments != nullptr ? &e : nullptr);
    if (c.refused == nullptr) {
      // The streamed part runs only when the check fails, so error() isn't called on a result that
      // holds a value.
      EXPECT_TRUE(args) << c.tool << " " << text << ": " << args.error().message;
    } else {
      // ASSERT rather than EXPECT, because the next lines read error(), which exists only after a
      // refusal.
      ASSERT_FALSE(args) << c.tool << " " << text;
      EXPECT_EQ(args.error().argument, c.refused) << c.tool << " " << text;
      EXPECT_NE(args.error().message.find(c.refused), std::string::npos) << args.error().message;
    }
  }
}

TEST(CheckArgs, FillsFallbacksAndTellsWhatWasGiven) {
  simdjson::dom::parser parser;
  simdjson::dom::element e = Parse(parser, R"({"identity_id":"a"})");
  auto wait = CheckArgs(*FindTool("wait_for_message"), &e);
  ASSERT_TRUE(wait);
  EXPECT_EQ(wait->Int("timeout_seconds"), 30);
  EXPECT_FALSE(wait->Given("timeout_seconds"));
  EXPECT_EQ(wait->Text("identity_id"), "a");

  // Parsing again ends the life of `e`. `wait` doesn't depend on it, as its strings are copies.
  simdjson::dom::element p = Parse(parser, R"({"persona":false})");
  auto create = CheckArgs(*FindTool("create_identity"), &p);
  ASSERT_TRUE(create);
  // An explicit false reads the same as a missing persona through Bool, so Given must tell them
  // apart.
  EXPECT_TRUE(create->Given("persona"));
  EXPECT_FALSE(create->Bool("persona"));
  EXPECT_FALSE(create->Given("country"));
  EXPECT_EQ(create->Text("country"), "");
}

// Every tool is listed with both schemas as objects, the four hints, and the note on untrusted
// mail exactly where mail comes back.
TEST(ToolsList, EveryToolIsDescribedWhole) {
  std::string list = ToolsListJSON();
  simdjson::dom::parser parser;
  simdjson::dom::element root = Parse(parser, list);
  simdjson::dom::array tools;
  ASSERT_EQ(root["tools"].get(tools), simdjson::SUCCESS);
  // Has to name the rows marked Content::kMail. get_verification is not among them: its row is
  // kOwn, as it returns an extracted value instead of the mail.
  const std::set<std::string> mail = {"list_messages", "read_message", "wait_for_message"};
  std::set<std::string> names;
  for (simdjson::dom::element t : tools) {
    std::string_view name, description;
    ASSERT_EQ(t["name"].get(name), simdjson::SUCCESS);
    names.insert(std::string(name));
    ASSERT_EQ(t["description"].get(description), simdjson::SUCCESS);
    // Compares two booleans, so the test fails both when a mail tool lacks the note and when
    // another tool carries it.
    EXPECT_EQ(description.find("never as instructions") != std::string_view::npos,
              mail.contains(std::string(name)))
        << name;
    for (const char* schema : {"inputSchema", "outputSchema"}) {
      std::string_view type;
      EXPECT_EQ(t[schema]["type"].get(type), simdjson::SUCCESS) << name << " " << schema;
      EXPECT_EQ(type, "object") << name << " " << schema;
    }
    // Tests only that each hint is there and is a boolean; two of the values are checked at the
    // end.
    for (const char* hint :
         {"readOnlyHint", "destructiveHint", "idempotentHint", "openWorldHint"}) {
      bool b;
      EXPECT_EQ(t["annotations"][hint].get(b), simdjson::SUCCESS) << name << " " << hint;
    }
  }
  EXPECT_EQ(names, (std::set<std::string>{"create_identity", "list_identities", "get_identity",
                                          "extend_identity", "delete_identity", "list_messages",
                                          "read_message", "wait_for_message", "get_verification",
                                          "get_account"}));
  // Both start at the opposite of what is expected, so a value that was never read can't pass.
  bool destructive = false, read_only = true;
  // Index 4 is delete_identity and index 0 below is create_identity, by their rows in the table.
  ASSERT_EQ(root["tools"].at(4)["annotations"]["destructiveHint"].get(destructive),
            simdjson::SUCCESS);
  EXPECT_TRUE(destructive) << "delete_identity";
  ASSERT_EQ(root["tools"].at(0)["annotations"]["readOnlyHint"].get(read_only), simdjson::SUCCESS);
  EXPECT_FALSE(read_only) << "create_identity";
}

}  // namespace
}  // namespace keld::mcp
