// Sending mail to a running keld-sandbox from outside: what `keld-sandbox deliver` does.
// Owns SendMail, a small client of the sandbox's delivery endpoint.
#pragma once

#include <string_view>

#include "api/records.h"
#include "base/error.h"
#include "sandbox/wire.h"

namespace keld::sandbox {

/// Posts `mail` to URL + "/sandbox/deliver" (URL is the sandbox's root, "http://HOST:PORT"; a
/// trailing "/api" is ignored) and returns the message as stored. Fails with "request failed:
/// ..." when the sandbox cannot be reached and with its message and status when it refuses.
Result<api::Message> SendMail(std::string_view url, const Delivery& mail);

}  // namespace keld::sandbox
