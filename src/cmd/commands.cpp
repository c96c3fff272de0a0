#include "cmd/commands.h"

#include "cmd/root.h"
#include "output/stream.h"
#include "tui/detect.h"
#include "tui/progress.h"
#include "tui/spinner.h"

namespace keld::cmd {

void RegisterCommands(cli::Command& root) {
  AddAccountCommand(root);
  AddAuthCommand(root);
  AddConfigCommand(root);
  AddCreateCommand(root);
  AddListCommand(root);
  AddGetCommand(root);
  AddDeleteCommand(root);
  AddExtendCommand(root);
  AddVerifyCommand(root);
  AddMessagesCommand(root);
  AddMessageCommand(root);
  AddWaitCommand(root);
  AddTuiCommand(root);
  AddMcpCommand(root);
  AddCompletionCommand(root);
}

bool UseTUI() {
  const Globals& g = globals();
  return tui::ShouldUseTUI(*g.interactive, *g.json, *g.quiet, *g.no_color);
}

Status Spin(std::string title, tui::Action action) {
  output::FlushAll();
  return tui::RunSpinner(std::move(title), std::move(action));
}

Status Progress(std::string title, std::int64_t timeout_seconds, tui::Action action) {
  output::FlushAll();
  return tui::RunProgress(std::move(title), std::chrono::seconds(timeout_seconds),
                          std::move(action));
}

std::string MaskKey(std::string_view key, std::size_t head, std::size_t tail) {
  if (key.size() > head + tail) {
    return std::string(key.substr(0, head)) + "..." + std::string(key.substr(key.size() - tail));
  }
  if (key.size() > 8) {
    return "..." + std::string(key.substr(key.size() - 4));
  }
  return "****";
}

}  // namespace keld::cmd
