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

/// Attaches every command family to the root, in the order help and completion expect. Only
/// their names and short help are set now; a family is built when it is run or shown.
void RegisterCommands(cli::Command& root);

// The families' builders: each fills in its command (long help, arguments, options, handler,
// subcommands).
void BuildAccount(cli::Command& cmd);
void BuildAuth(cli::Command& group);
void BuildConfig(cli::Command& group);
void BuildCreate(cli::Command& cmd);
void BuildList(cli::Command& cmd);
void BuildGet(cli::Command& cmd);
void BuildDelete(cli::Command& cmd);
void BuildExtend(cli::Command& cmd);
void BuildVerify(cli::Command& cmd);
void BuildMessages(cli::Command& cmd);
void BuildMessage(cli::Command& cmd);
void BuildWait(cli::Command& cmd);
void BuildTui(cli::Command& cmd);
void BuildMcp(cli::Command& cmd);
void BuildCompletion(cli::Command& cmd);

/// Completion of an identity ID: the identities' IDs from the service, none on any failure.
std::vector<std::string> IdentityIDs(const cli::Command& cmd, const std::vector<std::string>& args);
/// Completion of a message ID: the IDs in the inbox of the identity given before it, likewise.
std::vector<std::string> MessageIDs(const cli::Command& cmd, const std::vector<std::string>& args);

/// A key shown as its first `head` characters, "..." and its last `tail` characters; a key too
/// short for that is never shown whole: "..." and its last 4 when it has more than 8, else "****".
/// Characters are UTF-8 code points, never bytes.
std::string MaskKey(std::string_view key, std::size_t head, std::size_t tail);

}  // namespace keld::cmd
