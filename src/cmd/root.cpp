#include "cmd/root.h"

#include <cstdlib>

#include "base/version.h"
#include "cmd/commands.h"
#include "config/config.h"
#include "output/output.h"
#include "tui/detect.h"

namespace keld::cmd {
namespace {

// The global options' long names: the root registers them, and every command reads them.
constexpr const char* kAPIKeyFlag = "api-key";
constexpr const char* kAPIURLFlag = "api-url";
constexpr const char* kJSONFlag = "json";
constexpr const char* kNoColorFlag = "no-color";
constexpr const char* kQuietFlag = "quiet";
constexpr const char* kInteractiveFlag = "interactive";

// A global option's value as `command` sees it (the root's persistent options reach them all).
std::string TextOf(const cli::Command& command, const char* name) {
  const cli::Flag* flag = command.FindFlag(name);
  return flag != nullptr ? flag->text() : std::string();
}
bool OnOf(const cli::Command& command, const char* name) {
  const cli::Flag* flag = command.FindFlag(name);
  return flag != nullptr && flag->on();
}

constexpr const char* kRootLong =
    "Create and manage disposable email identities for AI agents.\n\n"
    "  keld lets you create temporary email+password pairs,\n"
    "  wait for incoming emails, and extract verification codes — all\n"
    "  from the command line.\n\n"
    "  Authenticate with: keld auth login";

std::unique_ptr<cli::Command> NewRootCommand() {
  auto root = std::make_unique<cli::Command>("keld", "CLI for KORVANE AI Agent Identities");
  root->SetLong(kRootLong);
  root->SetVersion(std::string(kVersion));  // "keld --version", kept off the help pages
  cli::FlagSet& pf = root->PersistentFlags();
  pf.Text(kAPIKeyFlag, 0, "", "API key (overrides KORVANE_API_KEY)");
  pf.Text(kAPIURLFlag, 0, "", "API base URL (overrides KORVANE_API_URL)");
  pf.Switch(kJSONFlag, 0, false, "Output as JSON");
  pf.Switch(kNoColorFlag, 0, false, "Disable colored output");
  pf.Switch(kQuietFlag, 'q', false, "Minimal output");
  pf.Switch(kInteractiveFlag, 'i', false, "Enable interactive TUI mode");
  root->SetPersistentPreRun([](cli::Command& command, const std::vector<std::string>&) -> Status {
    if (OnOf(command, kNoColorFlag)) {
      output::DisableColor();
    }
    return {};
  });
  RegisterCommands(*root);
  return root;
}

void PrintFailure(std::string_view text) {
  std::string line = output::Red("✗", output::Target::kErr) + " ";
  line.append(text);
  line += '\n';
  output::Err().Write(line);
}

}  // namespace

Context NewContext(cli::Command& command, const std::vector<std::string>& args) {
  return Context{
      .command = command,
      .args = args,
      .api_key = TextOf(command, kAPIKeyFlag),
      .api_url = TextOf(command, kAPIURLFlag),
      .form = tui::ChooseForm({.interactive = OnOf(command, kInteractiveFlag),
                               .json = OnOf(command, kJSONFlag),
                               .quiet = OnOf(command, kQuietFlag),
                               .no_color = OnOf(command, kNoColorFlag)}),
  };
}

Status Execute(const std::vector<std::string>& args) {
  std::unique_ptr<cli::Command> root = NewRootCommand();
  // The framework's help pages and messages go through the program's output paths.
  root->SetOut([](std::string_view text) { output::Out().Write(text); });
  root->SetErr([](std::string_view text) { output::Err().Write(text); });
  Status st = root->Execute(args);
  // Output that never arrived outweighs whatever else went wrong: it is often the cause (a list
  // stops reading once it cannot print), and the user must know what they did not get.
  if (Status written = output::CheckOut(); !written) {
    st = std::unexpected(written.error());
  }
  if (!st) {
    // The suggestions after an unknown command are our own lines; any other text may quote the
    // service and is one line.
    const Error& e = st.error();
    PrintFailure(e.Find<cli::ErrUnknownCommand>() ? e.text()
                                                  : output::OneLine(e.text(), output::Err()));
  }
  return st;
}

Result<api::Client> newClient(const cli::Command& command) {
  std::string key = config::ResolveAPIKey(TextOf(command, kAPIKeyFlag));
  if (key.empty()) {
    const char* msg = "no API key configured";
    return Fail(Error::With(msg, ErrAuth{msg}));
  }
  std::string url = config::ResolveAPIURL(TextOf(command, kAPIURLFlag));
  return api::Client::New(url, key);
}

api::Client requireClient(cli::Command& command) {
  auto client = newClient(command);
  if (!client) {
    PrintFailure("Not authenticated. Run: keld auth login");
    output::FlushAll();
    std::exit(1);
  }
  return std::move(*client);
}

}  // namespace keld::cmd
