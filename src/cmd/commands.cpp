#include "cmd/commands.h"

#include <vector>

#include "text/utf8.h"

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
