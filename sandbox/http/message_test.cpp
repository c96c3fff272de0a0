/*
 * Pins down how a request target turns into path, segments and query, how percent escapes decode,
 * and how headers and parameters are looked up. The target tests set only Request::target, call
 * SplitTarget and compare the fields it fills. Table-driven tests compare output only where
 * decoding is expected to succeed, so what a failed call leaves behind is not fixed here.
 */
#include "sandbox/http/message.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace keld::sandbox::http {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

TEST(SplitTarget, SegmentsAreDecodedOneByOne) {
  struct Case {
    const char* target;
    bool ok;
    std::vector<std::string> segments;
    // Not compared when ok is false, so the failing rows just leave it empty.
    const char* path;
  };
  const Case cases[] = {
      {"/api/agent/identities", true, {"api", "agent", "identities"}, "/api/agent/identities"},
      // An escaped slash stays inside its segment: one ID, never a route.
      {"/api/agent/identities/ID%2Fmessages",
       true,
       {"api", "agent", "identities", "ID/messages"},
       "/api/agent/identities/ID/messages"},
      {"/a%20b/", true, {"a b", ""}, "/a b/"},
      {"/", true, {""}, "/"},
      {"/a+b", true, {"a+b"}, "/a+b"},  // "+" is a plus in a path
      {"/bad%2", false, {}, ""},
      {"/bad%zz", false, {}, ""},
      {"*", false, {}, ""},
      {"http://example.com/x", false, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    Request req;
    req.target = c.target;
    // An ASSERT leaves the whole test, so the rows after a mismatch are not run; the trace names
    // the target that stopped it.
    ASSERT_EQ(SplitTarget(req), c.ok);
    if (c.ok) {
      EXPECT_EQ(req.segments, c.segments);
      EXPECT_EQ(req.path, c.path);
    }
  }
}

TEST(DecodeInto, EscapesRunsAndPlus) {
  struct Case {
    std::string_view in;
    Plus plus;
    bool ok;
    std::string_view out;
  } cases[] = {
      {"plain", Plus::kLiteral, true, "plain"},     {"a%20b%2fc", Plus::kLiteral, true, "a b/c"},
      {"%41", Plus::kLiteral, true, "A"},           {"a+b", Plus::kLiteral, true, "a+b"},
      {"a+b%2B", Plus::kPlusIsSpace, true, "a b+"}, {"", Plus::kLiteral, true, ""},
      {"ab%", Plus::kLiteral, false, ""},           {"ab%4", Plus::kLiteral, false, ""},
      {"%g1", Plus::kLiteral, false, ""},
  };
  // One string serves all rows, so each success also shows that DecodeInto clears what an earlier
  // row, even a failed one, left in it.
  std::string out = "left over from before";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    ASSERT_EQ(DecodeInto(c.in, c.plus, out), c.ok);
    if (c.ok) {
      EXPECT_EQ(out, c.out);
    }
  }
}

// The front keeps one request per connection: what a longer target left must not stay behind.
TEST(SplitTarget, AReusedRequestKeepsNothingOfTheLast) {
  Request req;
  req.target = "/api/agent/identities/I%2FD/wait?timeout=5";
  ASSERT_TRUE(SplitTarget(req));
  req.target = "/api/cli/account";
  ASSERT_TRUE(SplitTarget(req));
  EXPECT_EQ(req.segments, (std::vector<std::string>{"api", "cli", "account"}));
  EXPECT_EQ(req.path, "/api/cli/account");
  EXPECT_TRUE(req.query.empty());
  // The segment count goes from five to three to one, so an entry that is reused but not cut off
  // would show.
  req.target = "/a%2Fb";
  ASSERT_TRUE(SplitTarget(req));
  EXPECT_EQ(req.segments, (std::vector<std::string>{"a/b"}));
}

TEST(SplitTarget, QueryNamesAndValuesAreDecoded) {
  Request req;
  // The empty piece between "&&" adds no pair, and "flag" without "=" gets an empty value. A bad
  // escape in the query is kept as sent, while one in the path makes SplitTarget fail.
  req.target = "/x?pattern=code%3A+(%5Cd%2B)&timeout=5&&flag&bad=%zz&timeout=9";
  ASSERT_TRUE(SplitTarget(req));
  EXPECT_THAT(req.query, ElementsAre(Pair("pattern", "code: (\\d+)"), Pair("timeout", "5"),
                                     Pair("flag", ""), Pair("bad", "%zz"), Pair("timeout", "9")));
  EXPECT_EQ(req.Param("timeout"), "5");  // the first of two
  EXPECT_TRUE(req.HasParam("flag"));
  EXPECT_FALSE(req.HasParam("missing"));
  EXPECT_EQ(req.path, "/x");
}

TEST(Request, HeadersAreFoundInAnyCase) {
  Request req;
  // Two Host entries in different case: the lookup must ignore case and still return the first,
  // "a".
  req.headers = {{"Host", "a"}, {"authorization", "Bearer k"}, {"HOST", "b"}};
  EXPECT_EQ(req.Header("host"), "a");
  EXPECT_EQ(req.Header("Authorization"), "Bearer k");
  EXPECT_TRUE(req.HasHeader("AUTHORIZATION"));
  EXPECT_FALSE(req.HasHeader("Range"));
  EXPECT_EQ(req.Header("Range"), "");
}

}  // namespace
}  // namespace keld::sandbox::http
