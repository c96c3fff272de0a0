#include "cmd/context.h"

#include <gtest/gtest.h>

namespace keld::cmd {
namespace {

// Outside the styled form nothing is drawn: the call runs at once, here, and its value or error
// comes back as it was.
TEST(Call, OtherFormsCallDirectly) {
  for (Form form : {Form::kJSON, Form::kQuiet, Form::kPlain}) {
    int calls = 0;
    Result<std::string> got =
        Call<std::string>(form, {"Working...", 30}, [&]() -> Result<std::string> {
          ++calls;
          return "value";
        });
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, "value");
    EXPECT_EQ(calls, 1);

    Result<int> failed = Call<int>(form, {"Working..."}, []() -> Result<int> {
      return Fail("create identity", Error("HTTP 401"));
    });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(), "create identity: HTTP 401");

    Status done = Call<void>(form, {"Deleting..."}, []() -> Status { return Fail("gone"); });
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().text(), "gone");
  }
}

}  // namespace
}  // namespace keld::cmd
