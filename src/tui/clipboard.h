// Copying to the terminal's clipboard: the OSC 52 request the dashboard writes itself, and
// which terminals are known to refuse it.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace keld::tui {

/// Whether the terminal takes a clipboard request.
enum class Clipboard {
  kOSC52,   // not known to refuse: the request is sent
  kRefused  // known to ignore or mishandle it
};

/// Looks up an environment variable; nullptr when unset.
using EnvLookup = std::function<const char*(const char*)>;

/// The clipboard of the terminal described by the environment `env` (the process's own by
/// default).
Clipboard ClipboardFor(const EnvLookup& env = {});

/// The OSC 52 request that puts `text` on the system clipboard ("c"), base64-encoded so no
/// byte of it can end the sequence early.
std::string OSC52(std::string_view text);

}  // namespace keld::tui
