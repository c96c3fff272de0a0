#include "cmd/commands.h"

#include <vector>

#include "cmd/root.h"
#include "output/stream.h"
#include "text/utf8.h"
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
