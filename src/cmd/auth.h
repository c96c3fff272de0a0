// The parts of `keld auth login` that stand apart from printing: the replace-key answer and
// the browser opener (the device-login requests are the service client's, api/device_login.h).
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace keld::cmd {

/// The first word of a line of input (leading blanks skipped), or empty text.
std::string FirstWord(std::string_view line);

/// True when the URL's scheme is http or https, in any letter case.
bool IsWebURL(std::string_view url);

/// True when s holds a control character: C0, DEL or C1 (as UTF-8).
bool HasControlCharacter(std::string_view s);

/// Starts "xdg-open" with `url`, detached from the terminal and not waited for; refuses any URL
/// that is not http or https, or that holds a control character. The error is only that of
/// starting the process.
Status openBrowser(const std::string& url);

}  // namespace keld::cmd
