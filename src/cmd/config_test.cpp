#include <gtest/gtest.h>

#include "cli/command.h"
#include "cmd/commands.h"

namespace keld::cmd {
namespace {

// The key list of the help page is made from the table of settings; the page stays as it was.
TEST(ConfigCommand, HelpListsEveryKey) {
  cli::Command root("keld");
  root.AddCommand("config", "Manage CLI configuration", BuildConfig);
  const cli::Command* config = root.Children().at(0);
  EXPECT_EQ(config->long_help(),
            "View and modify persistent CLI configuration.\n\n"
            "Configuration is stored at ~/.config/keld/config.json.\n\n"
            "Available keys:\n"
            "  api_key             API key for authentication\n"
            "  api_url             API base URL\n"
            "  defaults.persona    Always generate a persona on create (true/false)\n"
            "  defaults.country    Default country code for personas (e.g. US, UK, JP)\n"
            "  defaults.gender     Default gender for personas (male, female)\n\n"
            "Examples:\n"
            "  keld config list\n"
            "  keld config get defaults.persona\n"
            "  keld config set defaults.persona true\n"
            "  keld config set defaults.country US\n"
            "  keld config unset defaults.country");
}

}  // namespace
}  // namespace keld::cmd
