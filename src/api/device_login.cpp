#include "api/device_login.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "api/client.h"
#include "api/transport.h"
#include "json/reader.h"
#include "json/writer.h"

namespace keld::api {
namespace {

using Clock = std::chrono::steady_clock;

// n units as a clock duration; the service's numbers are capped so no sum can overflow.
Clock::duration Units(std::int64_t n, std::chrono::milliseconds unit) {
  constexpr std::int64_t kMax = 1'000'000'000;
  n = std::clamp<std::int64_t>(n, 0, kMax);
  unit = std::clamp(unit, std::chrono::milliseconds(0), std::chrono::milliseconds(1000));
  return std::chrono::duration_cast<Clock::duration>(unit * n);
}

// One POST of the device flow: JSON content type, no key, no User-Agent.
std::expected<transport::Response, transport::Failure> Post(
    const std::string& url, std::string body,
    std::chrono::milliseconds limit = kDeviceRequestLimit) {
  transport::Request req;
  req.method = "POST";
  req.url = url;
  req.body = std::move(body);
  req.headers = {{"Content-Type", "application/json"}};
  req.time_limit = limit;
  req.connect_timeout = limit;
  return transport::Send(req);
}

}  // namespace

std::string ServiceRoot(std::string_view base_url) {
  if (base_url.ends_with("/api")) {
    base_url.remove_suffix(4);
  }
  return std::string(base_url);
}

std::string ApprovalURL(std::string_view verification_url, std::string_view user_code) {
  // The query encoding every request uses: a code with "&", "#" or a space stays one value.
  return std::string(verification_url) + "?" + EncodeQuery({{"code", {std::string(user_code)}}});
}

Result<DeviceAuthorization> RequestDeviceCode(const std::string& root) {
  // An empty body is sent as Content-Length 0, which every server reads as "no body".
  auto reply = Post(root + "/api/cli/device", "");
  if (!reply) {
    Error cause(reply.error().text);
    if (reply.error().stage == transport::Stage::kRead) {
      return Fail("invalid server response", std::move(cause));
    }
    return Fail("failed to connect to KORVANE", std::move(cause));
  }
  if (reply->status != 200) {
    return Fail("server error (HTTP " + std::to_string(reply->status) + ")");
  }
  auto device = json::Read<DeviceAuthorization>(reply->body);
  if (!device) {
    return Fail("invalid server response", device.error());
  }
  return device;
}

std::optional<TokenReply> RequestToken(const std::string& root, const std::string& device_code,
                                       Clock::duration time_left) {
  std::string body = json::Write(TokenRequest{device_code}, json::Layout::kCompact);
  // Rounded up: a limit of zero would mean none at all.
  auto limit =
      std::min(kDeviceRequestLimit, std::chrono::ceil<std::chrono::milliseconds>(time_left));
  auto reply =
      Post(root + "/api/cli/token", std::move(body), std::max(limit, std::chrono::milliseconds(1)));
  if (!reply) {
    return std::nullopt;
  }
  if (reply->body.size() > kTokenReplyLimit) {
    reply->body.resize(kTokenReplyLimit);
  }
  return TokenReply{reply->status, std::move(reply->body)};
}

Result<std::string> PollForKey(std::int64_t interval, std::int64_t expires_in,
                               std::chrono::milliseconds unit, const PollDeps& deps) {
  // RFC 8628 suggests 5 seconds when the service gives no usable interval.
  Clock::duration step = Units(interval < 3 ? 5 : interval, unit);
  const Clock::time_point deadline = deps.now() + Units(expires_in, unit);
  for (;;) {
    Clock::time_point now = deps.now();
    if (now >= deadline) {
      break;
    }
    // However long an interval the service asks for, the wait ends when the code expires.
    deps.sleep(std::min(step, deadline - now));
    now = deps.now();
    if (now >= deadline) {
      break;
    }
    std::optional<TokenReply> reply = deps.request_token(deadline - now);
    if (!reply) {
      continue;  // no reply: try again at the next poll
    }
    if (reply->status == 200) {
      auto token = json::Read<DeviceToken>(reply->body);
      if (!token) {
        return Fail("invalid token response", token.error());
      }
      // Saving an empty key would silently log the user out.
      if (token->APIKey.empty()) {
        return Fail("invalid token response: empty API key");
      }
      return std::move(token->APIKey);
    }
    ErrorBody refusal;
    (void)json::ReadInto(refusal, reply->body);  // an unreadable body leaves both members empty
    if (refusal.Error == "authorization_pending") {
      continue;
    }
    if (refusal.Error == "slow_down") {
      step += Units(5, unit);  // RFC 8628, section 3.5: for this and every later poll
      continue;
    }
    if (refusal.Error == "expired_token") {
      return Fail("device code expired — run `keld auth login` again");
    }
    return Fail("authorization failed: " + refusal.Message);
  }
  return Fail("timed out waiting for approval — run `keld auth login` again");
}

Result<std::string> WaitForKey(const std::string& root, const DeviceAuthorization& device,
                               std::chrono::milliseconds unit) {
  PollDeps deps{
      .now = [] { return Clock::now(); },
      .sleep = [](Clock::duration d) { std::this_thread::sleep_for(d); },
      .request_token =
          [root, code = device.DeviceCode](Clock::duration time_left) {
            return RequestToken(root, code, time_left);
          },
  };
  return PollForKey(device.Interval, device.ExpiresIn, unit, deps);
}

}  // namespace keld::api
