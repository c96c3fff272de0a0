// The command tree's root: the global options, Execute, and how handlers get a service client.
// Every command family registers itself here; main() only calls Execute.
#pragma once

#include <string>
#include <vector>

#include "api/client.h"
#include "base/error.h"
#include "cli/command.h"
#include "cmd/context.h"

namespace keld::cmd {

/// The context of `command` run with `args`: its global options and its output form.
Context NewContext(cli::Command& command, const std::vector<std::string>& args);

/// The detail of the error for a missing API key; its text is Message.
struct ErrAuth {
  std::string Message;
};

/// Runs the command tree on `args` (without the program name); a failure is printed once,
/// as a red "✗", a space and its text on standard error, and returned. A failed write of
/// standard output is such a failure, and the one reported when there are several.
Status Execute(const std::vector<std::string>& args);

/// The service client for the API key and base URL resolved from the options given to `command`;
/// ErrAuth when there is no key.
Result<api::Client> newClient(const cli::Command& command);

/// newClient, or print "✗ Not authenticated. Run: keld auth login" and end the process (status 1).
api::Client requireClient(cli::Command& command);

}  // namespace keld::cmd
