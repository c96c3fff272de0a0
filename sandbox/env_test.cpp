/*
 * Tests the time formatter, the fake clock and the random helpers. Seeded sources keep the range
 * and repeat tests the same on every run.
 */
#include "sandbox/env.h"

#include <gtest/gtest.h>

#include <set>

namespace keld::sandbox {
namespace {

TEST(FormatRFC3339, WholeSecondsInUTC) {
  // 2025-03-01T12:34:56Z and a bit: the fraction is dropped, not rounded.
  Time t{std::chrono::seconds(1740832496) + std::chrono::milliseconds(999)};
  EXPECT_EQ(FormatRFC3339(t), "2025-03-01T12:34:56Z");
  EXPECT_EQ(FormatRFC3339(Time{}), "1970-01-01T00:00:00Z");
}

TEST(FakeClock, MovesOnlyWhenAdvanced) {
  FakeClock clock(Time{std::chrono::seconds(100)});
  EXPECT_EQ(clock.Now(), Time{std::chrono::seconds(100)});
  clock.Advance(std::chrono::minutes(2));
  EXPECT_EQ(clock.Now(), Time{std::chrono::seconds(220)});
}

// With 2000 draws over ten values, a value left out points to a fault in Below, not to chance.
TEST(Random, BelowStaysInRangeAndReachesEveryValue) {
  SeededRandom random(7);
  std::set<std::uint64_t> seen;
  for (int i = 0; i < 2000; ++i) {
    std::uint64_t v = random.Below(10);
    ASSERT_LT(v, 10u);
    seen.insert(v);
  }
  EXPECT_EQ(seen.size(), 10u);
  EXPECT_EQ(random.Below(1), 0u);
}

TEST(Random, TextDrawsOnlyFromTheAlphabet) {
  // The one test on the kernel's generator: its draws differ from run to run, but the chance that
  // 200 of them miss a given letter of three is about 1 in 10^35.
  SystemRandom random;
  std::string t = random.Text(200, "ab9");
  EXPECT_EQ(t.size(), 200u);
  EXPECT_EQ(t.find_first_not_of("ab9"), std::string::npos);
  EXPECT_NE(t.find('a'), std::string::npos);
  EXPECT_NE(t.find('9'), std::string::npos);
}

TEST(Random, SeededStreamsRepeat) {
  // a and b share a seed and must agree; c shows that the seed matters.
  SeededRandom a(3), b(3), c(4);
  std::string ta = a.Text(32, "abcdefghijklmnopqrstuvwxyz");
  EXPECT_EQ(ta, b.Text(32, "abcdefghijklmnopqrstuvwxyz"));
  EXPECT_NE(ta, c.Text(32, "abcdefghijklmnopqrstuvwxyz"));
}

}  // namespace
}  // namespace keld::sandbox
