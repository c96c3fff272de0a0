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

/// What the polling loop needs from the world; tests replace all three. A token request is given
/// the time left until the code expires, which it must not outlast.
struct PollDeps {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::steady_clock::duration)> sleep;
  std::function<std::optional<TokenReply>(std::chrono::steady_clock::duration time_left)>
      request_token;
};

/// Polls for the API key every `interval` (below 3: 5; grown by 5 after each "slow_down") until
/// `expires_in` has passed. Both count in units of `unit`, which is one second outside tests.
/// No sleep and no request outlasts the deadline: the time-out error comes when it passes.
Result<std::string> PollForKey(std::int64_t interval, std::int64_t expires_in,
                               std::chrono::milliseconds unit, const PollDeps& deps);

/// True when the URL's scheme is http or https, in any letter case.
bool IsWebURL(std::string_view url);

/// True when s holds a control character: C0, DEL or C1 (as UTF-8).
bool HasControlCharacter(std::string_view s);

/// The approval page for a user code: `verification_url` + "?code=" + the code, percent-encoded.
std::string ApprovalURL(std::string_view verification_url, std::string_view user_code);

/// Starts "xdg-open" with `url`, detached from the terminal and not waited for; refuses any URL
/// that is not http or https, or that holds a control character. The error is only that of
/// starting the process.
Status openBrowser(const std::string& url);

}  // namespace keld::cmd
