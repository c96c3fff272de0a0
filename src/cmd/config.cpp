// keld config: list, get, set and unset the keys of the configuration file.
#include "config/config.h"

#include <string>

#include "cmd/commands.h"
#include "cmd/root.h"
#include "output/output.h"
#include "tui/detect.h"
#include "tui/theme.h"

namespace keld::cmd {
namespace {

constexpr const char* kConfigLong =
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
    "  keld config unset defaults.country";

// How a key's value is shown in listings and confirmations: an API key is never shown whole.
std::string Shown(std::string_view key, const std::string& value) {
  if (value.empty()) {
    return "(not set)";
  }
  if (key == "api_key") {
    return MaskKey(value, 4, 4);
  }
  return value;
}

Status List(cli::Command&, const std::vector<std::string>&) {
  const Globals& g = globals();
  if (*g.json) {
    output::JSON(config::Load());
    return {};
  }
  std::vector<tui::KV> pairs;
  for (std::string_view key : config::kKeys) {
    auto value = config::Get(key);
    pairs.emplace_back(std::string(key), Shown(key, value ? *value : ""));
  }
  if (tui::ShouldUseTUI(*g.interactive, false, *g.quiet, *g.no_color)) {
    output::Out().Write(tui::RenderCard("Configuration", tui::RenderKVBlock(pairs)) + "\n");
    return {};
  }
  for (const auto& [key, value] : pairs) {
    output::KV(key, value);
  }
  return {};
}

Status GetKey(cli::Command&, const std::vector<std::string>& args) {
  auto value = config::Get(args[0]);
  if (!value) {
    return Fail(value.error());
  }
  output::Out().Write(*value + "\n");
  return {};
}

void Confirm(const std::string& text) {
  const Globals& g = globals();
  if (UseTUI()) {
    output::Out().Write(tui::RenderSuccess(text) + "\n");
  } else if (!*g.quiet) {
    output::Success(text);
  }
}

// A file error names the step, as login and logout do; an unknown key is reported as it is.
Status Saved(Status st) {
  if (st || st.error().Find<config::ErrUnknownKey>() != nullptr) {
    return st;
  }
  return Fail("save config", st.error());
}

Status SetKey(cli::Command&, const std::vector<std::string>& args) {
  if (auto st = Saved(config::Set(args[0], args[1], output::Warn)); !st) {
    return st;
  }
  std::string shown = args[0] == "api_key" ? MaskKey(args[1], 4, 4) : args[1];
  Confirm("Set " + args[0] + " = " + shown);
  return {};
}

Status UnsetKey(cli::Command&, const std::vector<std::string>& args) {
  if (auto st = Saved(config::Unset(args[0], output::Warn)); !st) {
    return st;
  }
  Confirm("Unset " + args[0]);
  return {};
}

}  // namespace

void AddConfigCommand(cli::Command& root) {
  cli::Command& group = root.AddCommand("config", "Manage CLI configuration");
  group.SetLong(kConfigLong);
  group.AddCommand("list", "Show all configuration values").SetAliases({"ls"}).SetHandler(List);
  group.AddCommand("get <key>", "Get a configuration value").SetExactArgs(1).SetHandler(GetKey);
  group.AddCommand("set <key> <value>", "Set a configuration value")
      .SetExactArgs(2)
      .SetHandler(SetKey);
  group.AddCommand("unset <key>", "Remove a configuration value")
      .SetExactArgs(1)
      .SetHandler(UnsetKey);
}

}  // namespace keld::cmd
