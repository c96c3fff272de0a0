// The service client: ten operations on identities, their messages and the account, all sent
// through one request pipeline that adds the key and turns failed replies into APIError.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/api_error.h"
#include "api/records.h"
#include "api/transport.h"
#include "base/error.h"

namespace keld::api {

/// The overall limit of one request (connecting, sending, waiting and reading the reply).
inline constexpr std::chrono::milliseconds kDefaultTimeLimit = std::chrono::seconds(150);

/// The longest wait for a connection to be made, within the overall limit.
inline constexpr std::chrono::milliseconds kDefaultConnectTimeout = std::chrono::seconds(30);

/// How long a long poll may stay open beyond the seconds the service was asked to hold it.
inline constexpr std::chrono::milliseconds kLongPollGrace = std::chrono::seconds(30);

namespace transport {
class HandlePool;
class CancelToken;
}  // namespace transport

/// Timeouts and the reply size limit of a client (tests make them small), and what a
/// long-lived caller adds.
struct ClientOptions {
  std::chrono::milliseconds time_limit = kDefaultTimeLimit;
  std::chrono::milliseconds connect_timeout = kDefaultConnectTimeout;
  /// The largest reply body read, counted after decoding; a streamed list's total included.
  std::size_t max_reply = transport::kDefaultMaxBody;
  /// When set, requests reuse the pool's handles and so its kept-alive connections.
  std::shared_ptr<transport::HandlePool> handles{};
  /// When set, cancelling it stops the client's requests at once.
  std::shared_ptr<transport::CancelToken> cancel{};
};

/// Query parameters: name to values; the map keeps names sorted, as they are sent.
using Query = std::map<std::string, std::vector<std::string>>;

/// Standard URL form encoding: names sorted, space as "+", everything but A-Z a-z 0-9 - _ . ~
/// percent-encoded with capital hex, pairs joined by "&".
std::string EncodeQuery(const Query& query);

/// The limit of a long poll asked to hold `timeout_seconds`: the larger of `base` and the seconds
/// plus kLongPollGrace; just `base` when no positive timeout is asked for.
std::chrono::milliseconds LongPollLimit(std::chrono::milliseconds base,
                                        std::int64_t timeout_seconds);

/// What Client::ListEach hands on: `open` once the reply is found to carry a list, then `items`
/// with each batch of identities, in order (it may take them out of the vector). An error from
/// `items` (the batch could not be printed) stops the transfer and is what ListEach returns.
struct IdentityBatches {
  std::function<void()> open;
  std::function<Status(std::vector<Identity>&)> items;
};

/// The service's REST client. Immutable once made, so one Client may serve several threads.
class Client {
 public:
  /// A client for the API under `base_url` that authenticates with `api_key`.
  static Client New(std::string base_url, std::string api_key, ClientOptions options = {});

  /// The API base URL; endpoint paths are appended to it as they are.
  const std::string& BaseURL() const { return base_url_; }
  /// The key sent as a bearer token.
  const std::string& APIKey() const { return api_key_; }
  /// The timeouts every request uses.
  const ClientOptions& Options() const { return options_; }

  /// GET /cli/account: the account's plan and usage.
  Result<AccountResponse> Account() const;
  /// POST /agent/identities: creates an identity (its password is only in this reply).
  Result<Identity> Create(const CreateParams& params) const;
  /// GET /agent/identities: the identities, absent when the reply carries no list.
  Result<std::optional<std::vector<Identity>>> List() const;
  /// GET /agent/identities, read while the reply arrives and handed on in batches, so a long list
  /// is never whole in memory. Items already handed on stay so when a later part of the reply
  /// turns out to be wrong; the result is then that error.
  Status ListEach(const IdentityBatches& batches) const;
  /// GET /agent/identities/ID: one identity with its message count.
  Result<IdentityDetail> Get(std::string_view id) const;
  /// DELETE /agent/identities/ID; the reply body is discarded.
  Status Delete(std::string_view id) const;
  /// PATCH /agent/identities/ID: sends `label` when not empty and `ttlMinutes` when above 0.
  Result<ExtendResult> Extend(std::string_view id, std::int64_t minutes,
                              std::string_view label) const;
  /// GET /agent/identities/ID/verify: asks the service for a code or link, waiting up to
  /// `timeout_seconds` when above 0, with an optional `pattern`.
  Result<VerificationResult> Verify(std::string_view id, std::int64_t timeout_seconds,
                                    std::string_view pattern) const;
  /// GET /agent/identities/ID/messages: the inbox, absent when the reply carries no list.
  Result<std::optional<std::vector<Message>>> Messages(std::string_view id) const;
  /// GET /agent/identities/ID/messages/MESSAGE_ID: one message with its bodies.
  Result<MessageFull> GetMessage(std::string_view id, std::string_view message_id) const;
  /// GET /agent/identities/ID/wait: long-polls for the next message, up to `timeout_seconds`
  /// when above 0.
  Result<WaitResult> Wait(std::string_view id, std::int64_t timeout_seconds) const;

 private:
  Client(std::string base_url, std::string api_key, ClientOptions options)
      : base_url_(std::move(base_url)), api_key_(std::move(api_key)), options_(options) {}

  /// The pipeline of every operation: sends one request and returns the body of a reply below
  /// 400, or the APIError of any other reply. `body` is JSON text already; a `path` that could
  /// not be made (an unusable ID) is returned as the error. With `stream`, the body of a reply
  /// below 400 goes there as it arrives instead (see transport::Request::stream).
  Result<std::string> Do(std::string_view method, const Result<std::string>& path,
                         const std::optional<std::string>& body, const Query& query,
                         std::chrono::milliseconds time_limit,
                         std::function<bool(std::string_view)> stream = {}) const;

  std::string base_url_;
  std::string api_key_;
  ClientOptions options_;
};

}  // namespace keld::api
