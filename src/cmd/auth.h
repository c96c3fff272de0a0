// The parts of `keld auth login` that stand apart from printing: the service root, the
// token polling loop with its clock, the replace-key answer, and the browser opener.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace keld::cmd {

/// The service root of an API base URL: the URL without a trailing "/api".
std::string ServiceRoot(std::string_view base_url);

/// The first word of a line of input (leading blanks skipped), or empty text.
std::string FirstWord(std::string_view line);

/// A reply to one token request; absent when none arrived (network error or time limit).
struct TokenReply {
  long status = 0;
  /// At most the first 4096 bytes of the body.
  std::string body{};
};

/// What the polling loop needs from the world; tests replace all three.
struct PollDeps {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::steady_clock::duration)> sleep;
  std::function<std::optional<TokenReply>()> request_token;
};

/// Polls for the API key every `interval` (below 3: 5; grown by 5 after each "slow_down") until
/// `expires_in` has passed. Both count in units of `unit`, which is one second outside tests.
Result<std::string> PollForKey(std::int64_t interval, std::int64_t expires_in,
                               std::chrono::milliseconds unit, const PollDeps& deps);

/// True when the URL's scheme is http or https, in any letter case.
bool IsWebURL(std::string_view url);

/// Starts "xdg-open" with `url`, detached from the terminal and not waited for; refuses any URL
/// that is not http or https. The error is only that of starting the process.
Status openBrowser(const std::string& url);

}  // namespace keld::cmd
