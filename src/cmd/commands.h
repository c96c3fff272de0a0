// The command families, each adding its commands to the root, and helpers the handlers share.
// A family appears here once its handlers exist.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "cli/command.h"
#include "cmd/context.h"

namespace keld::cmd {

/// Attaches every command family to the root, in the order help and completion expect.
void RegisterCommands(cli::Command& root);

// The families, in the order they are attached to the root.
void AddAccountCommand(cli::Command& root);
void AddAuthCommand(cli::Command& root);
void AddConfigCommand(cli::Command& root);
void AddCreateCommand(cli::Command& root);
void AddListCommand(cli::Command& root);
void AddGetCommand(cli::Command& root);
void AddDeleteCommand(cli::Command& root);
void AddExtendCommand(cli::Command& root);
void AddVerifyCommand(cli::Command& root);
void AddMessagesCommand(cli::Command& root);
void AddMessageCommand(cli::Command& root);
void AddWaitCommand(cli::Command& root);
void AddTuiCommand(cli::Command& root);
void AddMcpCommand(cli::Command& root);
void AddCompletionCommand(cli::Command& root);

/// Completion of an identity ID: the identities' IDs from the service, none on any failure.
std::vector<std::string> IdentityIDs(const cli::Command& cmd, const std::vector<std::string>& args);
/// Completion of a message ID: the IDs in the inbox of the identity given before it, likewise.
std::vector<std::string> MessageIDs(const cli::Command& cmd, const std::vector<std::string>& args);

/// A key shown as its first `head` characters, "..." and its last `tail` characters; a key too
/// short for that is never shown whole: "..." and its last 4 when it has more than 8, else "****".
/// Characters are UTF-8 code points, never bytes.
std::string MaskKey(std::string_view key, std::size_t head, std::size_t tail);

}  // namespace keld::cmd
