// The command tree's root: the global options, Execute, and how handlers get a service client.
// Every command family registers itself here; main() only calls Execute.
#pragma once

#include <string>
#include <vector>

#include "api/client.h"
#include "base/error.h"
#include "cli/command.h"

namespace keld::cmd {

/// The six global options, readable by every handler once parsing is done.
struct Globals {
  const std::string* api_key = nullptr;
  const std::string* api_url = nullptr;
  const bool* json = nullptr;
  const bool* no_color = nullptr;
  const bool* quiet = nullptr;
  const bool* interactive = nullptr;
};

/// The process-wide global options.
const Globals& globals();

/// The detail of the error for a missing API key; its text is Message.
struct ErrAuth {
  std::string Message;
};

/// Runs the command tree on `args` (without the program name); a failure is printed once,
/// as a red "✗", a space and its text on standard error, and returned. A failed write of
/// standard output is such a failure, and the one reported when there are several.
Status Execute(const std::vector<std::string>& args);

/// The service client for the resolved API key and base URL; ErrAuth when there is no key.
Result<api::Client> newClient();

/// newClient, or print "✗ Not authenticated. Run: keld auth login" and end the process (status 1).
api::Client requireClient(cli::Command& command);

}  // namespace keld::cmd
