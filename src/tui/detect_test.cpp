#include "tui/detect.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

namespace keld::tui {
namespace {

// Sets NO_COLOR and KELD_TUI for one case and restores them afterwards.
class EnvScope {
 public:
  EnvScope(std::optional<std::string> no_color, std::optional<std::string> keld_tui) {
    Save("NO_COLOR", no_color);
    Save("KELD_TUI", keld_tui);
  }
  ~EnvScope() {
    for (const auto& [name, value] : saved_) {
      Apply(name, value);
    }
  }

 private:
  void Save(const char* name, const std::optional<std::string>& value) {
    const char* old = ::getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    Apply(name, value);
  }
  static void Apply(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(ShouldUseTUI, OptionsThenEnvironment) {
  struct Case {
    const char* name;
    bool interactive, json, quiet, no_color;
    std::optional<std::string> env_no_color, env_keld_tui;
    bool want;
  };
  const std::nullopt_t unset = std::nullopt;
  const Case cases[] = {
      {"nothing set", false, false, false, false, unset, unset, false},
      {"json beats interactive", true, true, false, false, unset, "1", false},
      {"quiet beats interactive", true, false, true, false, unset, unset, false},
      {"interactive beats no-color", true, false, false, true, "1", unset, true},
      {"KELD_TUI=1", false, false, false, false, unset, "1", true},
      {"--no-color", false, false, false, true, unset, "1", false},
      {"NO_COLOR beats KELD_TUI", false, false, false, false, "1", "1", false},
      {"empty NO_COLOR does not count", false, false, false, false, "", "1", true},
      {"KELD_TUI=yes", false, false, false, false, unset, "yes", false},
      {"KELD_TUI=0", false, false, false, false, unset, "0", false},
      {"KELD_TUI empty", false, false, false, false, unset, "", false},
  };
  for (const auto& c : cases) {
    EnvScope env(c.env_no_color, c.env_keld_tui);
    EXPECT_EQ(ShouldUseTUI(c.interactive, c.json, c.quiet, c.no_color), c.want) << c.name;
  }
}

}  // namespace
}  // namespace keld::tui
