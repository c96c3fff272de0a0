// Test support for the tui tests: fixes the process-wide colour profile for one test.
// Renderers read the profile, so every string comparison states the one it expects.
#pragma once

#include <gtest/gtest.h>

#include "style/color.h"

namespace keld::tui {

/// Sets the colour profile for the test's duration and puts the old one back afterwards.
class ProfileTest : public ::testing::Test {
 protected:
  void UseProfile(style::Profile p) { style::SetColorProfile(p); }
  void SetUp() override {
    saved_ = style::ColorProfile();
    style::SetColorProfile(style::Profile::kNone);
  }
  void TearDown() override { style::SetColorProfile(saved_); }

 private:
  style::Profile saved_ = style::Profile::kNone;
};

}  // namespace keld::tui
