/*
 * Runs a table of option and environment combinations through ShouldUseTUI and ChooseForm,
 * checking both results against the same row. An EnvScope made for each row must stay alive while
 * the two functions read the environment; its destructor puts the earlier values back before the
 * next row starts. The environment is shared by the whole process, so no other thread may use it
 * meanwhile.
 */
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
  // Copies the old value before calling Apply, because setenv or unsetenv may invalidate the
  // pointer from getenv. A variable that was unset is saved as nullopt, so the destructor removes
  // it again.
  void Save(const char* name, const std::optional<std::string>& value) {
    const char* old = ::getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    Apply(name, value);
  }
  // An empty string still sets the variable, so the rows with "" test one that is present but
  // empty.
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
    FormOptions options;
    std::optional<std::string> env_no_color, env_keld_tui;
    bool want;
    Form form;  // the first form that applies: JSON, quiet, styled, plain
  };
  const std::nullopt_t unset = std::nullopt;
  const Case cases[] = {
      {"nothing set", {}, unset, unset, false, Form::kPlain},
      {"json beats interactive",
       {.interactive = true, .json = true},
       unset,
       "1",
       false,
       Form::kJSON},
      {"json beats quiet", {.json = true, .quiet = true}, unset, unset, false, Form::kJSON},
      {"quiet beats interactive",
       {.interactive = true, .quiet = true},
       unset,
       unset,
       false,
       Form::kQuiet},
      {"interactive beats no-color",
       {.interactive = true, .no_color = true},
       "1",
       unset,
       true,
       Form::kStyled},
      {"KELD_TUI=1", {}, unset, "1", true, Form::kStyled},
      {"--no-color", {.no_color = true}, unset, "1", false, Form::kPlain},
      {"NO_COLOR beats KELD_TUI", {}, "1", "1", false, Form::kPlain},
      {"empty NO_COLOR does not count", {}, "", "1", true, Form::kStyled},
      {"KELD_TUI=yes", {}, unset, "yes", false, Form::kPlain},
      {"KELD_TUI=0", {}, unset, "0", false, Form::kPlain},
      {"KELD_TUI empty", {}, unset, "", false, Form::kPlain},
  };
  for (const auto& c : cases) {
    EnvScope env(c.env_no_color, c.env_keld_tui);
    // EXPECT_EQ does not stop the test, so one failing row, identified by its name, leaves the
    // later rows running.
    EXPECT_EQ(ShouldUseTUI(c.options), c.want) << c.name;
    EXPECT_EQ(ChooseForm(c.options), c.form) << c.name;
  }
}

}  // namespace
}  // namespace keld::tui
