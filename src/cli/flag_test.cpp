/*
 * Tests the value parsers on their own, then options registered through a FlagSet. The parser
 * tests run tables of accepted and rejected strings, and for integers also compare the error text.
 * The option tests cover how a value changes through Set and Reset, and what an option reports
 * about itself for help pages and lookups.
 */
#include "cli/flag.h"

#include <gtest/gtest.h>

namespace keld::cli {
namespace {

TEST(ParseSwitch, AcceptsTheUsualSpellings) {
  for (const char* s : {"1", "t", "T", "TRUE", "true", "True"}) {
    auto v = ParseSwitch(s);
    ASSERT_TRUE(v.has_value()) << s;
    EXPECT_TRUE(*v) << s;
  }
  for (const char* s : {"0", "f", "F", "FALSE", "false", "False"}) {
    auto v = ParseSwitch(s);
    ASSERT_TRUE(v.has_value()) << s;
    EXPECT_FALSE(*v) << s;
  }
  // Matching is exact: mixed case such as "tRUE", a leading blank and the empty string are all
  // rejected, as is a number other than 0 or 1.
  for (const char* s : {"", "yes", "no", "on", "tRUE", "2", " true"}) {
    EXPECT_FALSE(ParseSwitch(s).has_value()) << s;
  }
}

TEST(ParseInt, TakesSignedDecimalOnly) {
  struct Case {
    std::string in;
    std::int64_t want;
  };
  // "007" shows that leading zeros do not switch to octal, and the last two rows are the exact
  // ends of the 64-bit range.
  const Case good[] = {
      {"0", 0},
      {"42", 42},
      {"-5", -5},
      {"+7", 7},
      {"007", 7},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
  };
  for (const auto& c : good) {
    auto v = ParseInt(c.in);
    ASSERT_TRUE(v.has_value()) << c.in;
    EXPECT_EQ(*v, c.want) << c.in;
  }
  struct Bad {
    std::string in, error;
  };
  // The two messages are kept apart: malformed text is "not an integer" even when its digits would
  // overflow, while a well-formed number one past either limit is "integer out of range".
  const Bad bad[] = {
      {"", "not an integer"},
      {"+", "not an integer"},
      {"-", "not an integer"},
      {"+-1", "not an integer"},
      {"1.5", "not an integer"},
      {"0x10", "not an integer"},
      {" 1", "not an integer"},
      {"1 ", "not an integer"},
      {"12abc", "not an integer"},
      {"99999999999999999999x", "not an integer"},
      {"9223372036854775808", "integer out of range"},
      {"-9223372036854775809", "integer out of range"},
  };
  for (const auto& c : bad) {
    auto v = ParseInt(c.in);
    ASSERT_FALSE(v.has_value()) << c.in;
    EXPECT_EQ(v.error().text(), c.error) << c.in;
  }
}

TEST(Flag, FailedSetKeepsValueAndChangedState) {
  FlagSet set;
  // n points at the option's live value, so the checks below read it again after each Set and
  // Reset without asking the set.
  const std::int64_t* n = set.Int("count", 'c', 4, "Count");
  Flag* f = set.Find("count");
  ASSERT_NE(f, nullptr);
  Status st = f->Set("many");
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().text(),
            "invalid argument \"many\" for \"-c, --count\" flag: not an integer");
  EXPECT_EQ(*n, 4);
  EXPECT_FALSE(f->changed());

  // An earlier failure does not block the option; the next valid value is stored and marks it
  // changed.
  ASSERT_TRUE(f->Set("9").has_value());
  EXPECT_EQ(*n, 9);
  EXPECT_TRUE(f->changed());
  f->Reset();
  EXPECT_EQ(*n, 4);
  EXPECT_FALSE(f->changed());
}

TEST(Flag, DescribesItselfForHelpPages) {
  FlagSet set;
  set.Text("name", '\0', "", "Name");
  set.Text("country", 'c', "us", "Country");
  set.Int("timeout", 't', 30, "Timeout");
  set.Int("ttl", '\0', 0, "TTL");
  set.Int("offset", '\0', -2, "Offset");
  set.Switch("json", '\0', false, "JSON");
  set.Switch("color", '\0', true, "Colour");
  struct Case {
    std::string name, spelling, type, default_text;
    bool zero;
  };
  // The zero column follows the default's kind: empty text, 0 and false count as zero, while -2
  // and true do not. A switch has an empty type word but still has a default text.
  const Case cases[] = {
      {"name", "--name", "string", "", true},
      {"country", "-c, --country", "string", "us", false},
      {"timeout", "-t, --timeout", "int", "30", false},
      {"ttl", "--ttl", "int", "0", true},
      {"offset", "--offset", "int", "-2", false},
      {"json", "--json", "", "false", true},
      {"color", "--color", "", "true", false},
  };
  for (const auto& c : cases) {
    const Flag* f = set.Find(c.name);
    ASSERT_NE(f, nullptr) << c.name;
    EXPECT_EQ(f->Spelling(), c.spelling);
    EXPECT_EQ(f->TypeName(), c.type);
    EXPECT_EQ(f->DefaultText(), c.default_text);
    EXPECT_EQ(f->DefaultIsZero(), c.zero) << c.name;
  }
  // Compares pointers, so both lookups must reach the same Flag object and not merely equal ones.
  EXPECT_EQ(set.FindShort('c'), set.Find("country"));
  EXPECT_EQ(set.FindShort('x'), nullptr);
  EXPECT_EQ(set.FindShort('\0'), nullptr);  // no short form is not a short form named '\0'
}

}  // namespace
}  // namespace keld::cli
