// keld config: list, get, set and unset the keys of the configuration file.
#include "config/config.h"

#include <string>

#include "cmd/commands.h"
#include "cmd/root.h"
#include "output/output.h"
#include "tui/theme.h"

namespace keld::cmd {
namespace {

constexpr const char* kConfigIntro =
    "View and modify persistent CLI configuration.\n\n"
    "Configuration is stored at ~/.config/keld/config.json.\n\n"
    "Available keys:\n";

constexpr const char* kConfigExamples =
    "\nExamples:\n"
    "  keld config list\n"
    "  keld config get defaults.persona\n"
    "  keld config set defaults.persona true\n"
    "  keld config set defaults.country US\n"
    "  keld config unset defaults.country";

// The long help: the introduction, one line per setting (its key in a column of 20 characters,
// then its description), and the examples.
std::string ConfigLong() {
  constexpr std::size_t kKeyColumn = 20;
  std::string text = kConfigIntro;
  for (const config::Setting& s : config::kSettings) {
    text += "  ";
    text += s.key;
    text.append(kKeyColumn - s.key.size(), ' ');
    text += s.help;
    text += '\n';
  }
  return text + kConfigExamples;
}

bool IsAPIKey(std::string_view key) { return key == config::SettingOf(config::Key::kAPIKey).key; }

// How a key's value is shown in listings and confirmations: an API key is never shown whole.
std::string Shown(std::string_view key, const std::string& value) {
  if (value.empty()) {
    return "(not set)";
  }
  if (IsAPIKey(key)) {
    return MaskKey(value, 4, 4);
  }
  return value;
}

Status List(const Context& ctx) {
  if (ctx.form == Form::kJSON) {
    output::JSON(config::Load());
    return {};
  }
  const config::Config stored = config::Load();  // read once for every key
  std::vector<tui::KV> pairs;
  for (const config::Setting& s : config::kSettings) {
    pairs.emplace_back(std::string(s.key), Shown(s.key, config::ValueIn(stored, s)));
  }
  if (ctx.form == Form::kStyled) {  // --quiet gets the plain rows
    output::Out().Write(tui::RenderCard("Configuration", tui::RenderKVBlock(pairs)) + "\n");
    return {};
  }
  for (const auto& [key, value] : pairs) {
    output::KV(key, value);
  }
  return {};
}

Status GetKey(const Context& ctx) {
  auto value = config::Get(ctx.args[0]);
  if (!value) {
    return Fail(value.error());
  }
  output::Out().Write(*value + "\n");
  return {};
}

void Confirm(Form form, const std::string& text) {
  switch (form) {
    case Form::kStyled:
      output::Out().Write(tui::RenderSuccess(text) + "\n");
      break;
    case Form::kQuiet:
      break;
    case Form::kJSON:  // no JSON form: the plain line
    case Form::kPlain:
      output::Success(text);
      break;
  }
}

// A file error names the step, as login and logout do; an unknown key is reported as it is.
Status Saved(Status st) {
  if (st || st.error().Find<config::ErrUnknownKey>() != nullptr) {
    return st;
  }
  return Fail("save config", st.error());
}

Status SetKey(const Context& ctx) {
  const std::string& key = ctx.args[0];
  const std::string& value = ctx.args[1];
  if (auto st = Saved(config::Set(key, value, output::Warn)); !st) {
    return st;
  }
  std::string shown = IsAPIKey(key) ? MaskKey(value, 4, 4) : value;
  Confirm(ctx.form, "Set " + key + " = " + shown);
  return {};
}

Status UnsetKey(const Context& ctx) {
  const std::string& key = ctx.args[0];
  if (auto st = Saved(config::Unset(key, output::Warn)); !st) {
    return st;
  }
  Confirm(ctx.form, "Unset " + key);
  return {};
}

}  // namespace

void BuildConfig(cli::Command& group) {
  group.SetLong(ConfigLong());
  group.AddCommand("list", "Show all configuration values")
      .SetAliases({"ls"})
      .SetHandler(WithContext(List));
  group.AddCommand("get <key>", "Get a configuration value")
      .SetExactArgs(1)
      .SetHandler(WithContext(GetKey));
  group.AddCommand("set <key> <value>", "Set a configuration value")
      .SetExactArgs(2)
      .SetHandler(WithContext(SetKey));
  group.AddCommand("unset <key>", "Remove a configuration value")
      .SetExactArgs(1)
      .SetHandler(WithContext(UnsetKey));
}

}  // namespace keld::cmd
