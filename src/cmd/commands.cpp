#include "cmd/commands.h"

#include <vector>

#include "text/utf8.h"

namespace keld::cmd {

namespace {

// One row per command family, in the order they are attached. Only this table is read at start:
// a family's own code is reached when it is run or shown, so a start touches little of keld.
struct Family {
  const char* use;
  const char* short_help;
  const char* alias;  // nullptr when it has none
  void (*build)(cli::Command&);
};

constexpr Family kFamilies[] = {
    {"account", "Show account info and usage", nullptr, BuildAccount},
    {"auth", "Manage authentication", nullptr, BuildAuth},
    {"config", "Manage CLI configuration", nullptr, BuildConfig},
    {"create", "Create a new agent identity", nullptr, BuildCreate},
    {"list", "List active identities", "ls", BuildList},
    {"get <identity-id>", "Get identity details", nullptr, BuildGet},
    {"delete <identity-id>", "Delete an identity", "rm", BuildDelete},
    {"extend <identity-id>", "Extend identity TTL", nullptr, BuildExtend},
    {"verify <identity-id>", "Extract verification code from emails", nullptr, BuildVerify},
    {"messages <identity-id>", "List messages for an identity", nullptr, BuildMessages},
    {"message <identity-id> <message-id>", "Read a specific message", nullptr, BuildMessage},
    {"wait <identity-id>", "Wait for an incoming email", nullptr, BuildWait},
    {"tui", "Open interactive dashboard", nullptr, BuildTui},
    {"mcp", "Serve keld's tools to AI agents (MCP over stdio)", nullptr, BuildMcp},
    {"completion [bash|zsh|fish]", "Generate the autocompletion script for the specified shell",
     nullptr, BuildCompletion},
};

}  // namespace

void RegisterCommands(cli::Command& root) {
  for (const Family& family : kFamilies) {
    cli::Command& cmd = root.AddCommand(family.use, family.short_help, family.build);
    if (family.alias != nullptr) {
      cmd.SetAliases({family.alias});
    }
  }
  // What the completion scripts run for candidates; it is on no help page.
  root.AddCompleteCommand();
}

std::string MaskKey(std::string_view key, std::size_t head, std::size_t tail) {
  // Counted in characters, so a key is never cut inside one.
  std::vector<std::size_t> starts;  // where each character begins
  for (std::size_t i = 0; i < key.size();
       i += static_cast<std::size_t>(text::DecodeAt(key, i).len)) {
    starts.push_back(i);
  }
  const std::size_t n = starts.size();
  auto last = [&](std::size_t count) { return std::string(key.substr(starts[n - count])); };
  if (n > head + tail) {
    return std::string(key.substr(0, starts[head])) + "..." + last(tail);
  }
  if (n > 8) {
    return "..." + last(4);
  }
  return "****";
}

}  // namespace keld::cmd
