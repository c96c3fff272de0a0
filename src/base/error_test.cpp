/*
 * Checks that wrapping puts each prefix before the cause's text and keeps the innermost typed
 * detail findable, and that a prefixed Fail converts to a failed Result.
 */
#include "base/error.h"

#include <gtest/gtest.h>

namespace keld {
namespace {

struct Detail {
  int status;
};

TEST(Error, WrapKeepsTextAndDetailReachable) {
  Error inner = Error::With("not found (HTTP 404)", Detail{404});
  Error outer = Error::Wrap("get identity", Error::Wrap("inner step", inner));
  EXPECT_EQ(outer.text(), "get identity: inner step: not found (HTTP 404)");
  // Must be an ASSERT: the next line dereferences the pointer.
  ASSERT_NE(outer.Find<Detail>(), nullptr);
  EXPECT_EQ(outer.Find<Detail>()->status, 404);
  // No detail and no cause, so the search ends after one error.
  EXPECT_EQ(Error("plain").Find<Detail>(), nullptr);
}

TEST(Error, FailBuildsUnexpected) {
  Result<int> r = Fail("save config", Error("permission denied"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "save config: permission denied");
}

}  // namespace
}  // namespace keld
