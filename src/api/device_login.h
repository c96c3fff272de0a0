// Device login: the two requests of the device-authorization flow (a code for this device, then
// its key once the user approves) and the polling loop between them; no prompt, no printing.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "api/records.h"
#include "base/error.h"

namespace keld::api {

/// The limit of each device-login request, so a silent server cannot hang the login.
inline constexpr std::chrono::milliseconds kDeviceRequestLimit = std::chrono::seconds(30);

/// The most of a token reply's body that is read; a key and an error message are short.
inline constexpr std::size_t kTokenReplyLimit = 4096;

/// The service root of an API base URL: the URL without a trailing "/api".
std::string ServiceRoot(std::string_view base_url);

/// The approval page for a user code: `verification_url` + "?code=" + the code, percent-encoded.
std::string ApprovalURL(std::string_view verification_url, std::string_view user_code);

/// POST ROOT/api/cli/device: a new device and user code. Errors: "failed to connect to KORVANE:
/// …", "server error (HTTP N)" for any status but 200, "invalid server response: …".
Result<DeviceAuthorization> RequestDeviceCode(const std::string& root);

/// A reply to one token request; absent when none arrived (network error or time limit).
struct TokenReply {
  long status = 0;
  /// At most the first kTokenReplyLimit bytes of the body.
  std::string body{};
};

/// POST ROOT/api/cli/token for `device_code`, within kDeviceRequestLimit and `time_left`.
std::optional<TokenReply> RequestToken(const std::string& root, const std::string& device_code,
                                       std::chrono::steady_clock::duration time_left);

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

/// PollForKey for `device` against the service at `root`, on the steady clock, sleeping on the
/// calling thread.
Result<std::string> WaitForKey(const std::string& root, const DeviceAuthorization& device,
                               std::chrono::milliseconds unit);

}  // namespace keld::api
