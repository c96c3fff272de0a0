// The in-memory service behind keld-sandbox: identities, inboxes, long polls, device logins.
// Owns Service, its Plan and Config, and Refusal, the typed detail of every refused request.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "api/records.h"
#include "base/error.h"
#include "sandbox/env.h"
#include "sandbox/finder.h"
#include "sandbox/wire.h"

namespace keld::sandbox {

/// Why the service refused a request: the HTTP status, a short code and a message.
struct Refusal {
  int status = 400;
  std::string code;
};

/// An error carrying a Refusal; its text is the message for people.
Error Refuse(int status, std::string code, std::string message);

/// The status and body the HTTP front sends for an error (500 when it is no Refusal).
std::pair<int, api::ErrorBody> DescribeError(const Error& e);

/// The limits of the sandbox's plan.
struct Plan {
  std::int64_t max_inboxes = 10;
  std::int64_t inbox_duration_minutes = 60;  // the default time to live
  std::int64_t max_ttl_minutes = 7 * 24 * 60;
  std::int64_t wait_timeout_seconds = 300;  // the longest a long poll is held
  std::int64_t default_wait_seconds = 30;   // a wait without a timeout
  std::int64_t max_messages = 1000;         // per inbox
  std::int64_t requests_per_minute = 600;   // reported, not enforced
  std::int64_t max_api_keys = 5;
};

/// How a Service starts.
struct Config {
  std::string api_key;  // the one key the service accepts and hands out at device login
  Plan plan;
  std::vector<std::string> domains = DefaultDomains();
  std::string account_email = "you@keld-sandbox.test";
  bool auto_approve = false;  // device logins are approved as soon as they are asked for
  std::size_t max_mail_bytes = 256 * 1024 * 1024;  // all inboxes together; the oldest mail goes
  std::chrono::seconds device_lifetime{600};
  std::int64_t device_interval_seconds = 3;

  /// The mail domains a sandbox offers unless told otherwise.
  static std::vector<std::string> DefaultDomains();
};

/// The largest message an inbox takes, counted over its texts.
inline constexpr std::size_t kMaxMessageBytes = 1024 * 1024;
/// How many of the newest messages a verification looks through.
inline constexpr std::size_t kVerifyScan = 50;
/// How long an expired identity is kept (listed as expired) before it goes with its mail.
inline constexpr std::chrono::hours kKeepExpired{1};

/// Whether a long poll's look is its last: its time is up, so "nothing yet" is the answer.
enum class Final { kNo, kYes };
/// Called once when a parked long poll should look again (from the thread that changed the
/// inbox, under the Service's lock): it must not call back into the Service.
using Wake = std::function<void()>;
/// A parked long poll's place; 0 is none.
using Ticket = std::uint64_t;

/// A fresh API key: "ksb_" and 40 random letters and digits.
std::string NewAPIKey(Random& random);

/// The service: every operation of the REST API, thread-safe. Refusals come back as errors that
/// carry a Refusal (status, code, message).
class Service {
 public:
  /// A service reading time from `clock` and randomness from `random`; both outlive it.
  Service(Config config, Clock& clock, Random& random);

  /// The configuration it runs with.
  const Config& config() const { return config_; }
  /// True when `key` is the service's API key (compared in constant time).
  bool CheckKey(std::string_view key) const;

  /// Creates an identity; the reply carries its password, the only time it is shown.
  Result<api::Identity> Create(const api::CreateParams& params);
  /// Every identity, oldest first, expired ones flagged (for kKeepExpired, then they go).
  std::vector<api::Identity> List();
  /// One identity with its message count.
  Result<api::IdentityDetail> Get(std::string_view id);
  /// Deletes an identity with its inbox; a long poll on it ends with not-found.
  Status Delete(std::string_view id);
  /// Sets the time to live (from now) and/or the label; at least one must be given.
  Result<api::ExtendResult> Extend(std::string_view id, const api::ExtendParams& params);

  /// An inbox, newest first.
  Result<std::vector<api::Message>> Messages(std::string_view id) const;
  /// One message with its bodies.
  Result<api::MessageFull> GetMessage(std::string_view id, std::string_view message_id) const;
  /// Puts a mail into the inbox of the identity with the address `mail.To`; wakes long polls.
  Result<api::Message> Deliver(const Delivery& mail);

  /// The oldest message that no wait on this identity has returned yet, waiting up to `timeout`
  /// for one to arrive (TimedOut when none did). Blocks the calling thread.
  Result<api::WaitResult> Wait(std::string_view id, std::chrono::milliseconds timeout);
  /// The verification in the inbox (its newest kVerifyScan messages, newest first); with a
  /// timeout, waits for a first message when the inbox is empty. `pattern` (when not empty)
  /// replaces the built-in finder. Blocks the calling thread.
  Result<api::VerificationResult> Verify(std::string_view id, std::chrono::milliseconds timeout,
                                         std::string_view pattern);

  /// One look of a wait that blocks no thread: the answer Wait would give now, or, when there is
  /// nothing yet and `last` is kNo, nullopt with `wake` parked under *ticket until a delivery to
  /// this identity, its removal or Shutdown.
  std::optional<Result<api::WaitResult>> LookWait(std::string_view id, Final last, Wake wake,
                                                  Ticket* ticket);
  /// One look of a verification that blocks no thread, as LookWait; `pattern` may be null.
  std::optional<Result<api::VerificationResult>> LookVerify(std::string_view id,
                                                            const Pattern* pattern, Final last,
                                                            Wake wake, Ticket* ticket);
  /// Forgets a parked wake: it is not called after this returns. A spent ticket is a no-op.
  void Drop(Ticket ticket);
  /// The caller's verification pattern compiled (nullopt for ""), or the refusal to send.
  static Result<std::optional<Pattern>> CompilePattern(std::string_view pattern);

  /// The plan and its live usage.
  api::AccountResponse Account();

  /// Starts a device login whose approval page is `verification_url`.
  api::DeviceAuthorization StartDevice(std::string verification_url);
  /// The API key once the device is approved; else a Refusal "authorization_pending",
  /// "expired_token" or "invalid_grant". A grant hands out its key once.
  Result<api::DeviceToken> Token(std::string_view device_code);
  /// Approves the device login with this user code (any case, with or without the hyphen);
  /// with kCheck only says whether it could (unknown or expired codes are refused either way).
  enum class Approval { kApprove, kCheck };
  Status Approve(std::string_view user_code, Approval approval = Approval::kApprove);

  /// Ends every long poll now and every later one at once (for shutting the server down).
  void Shutdown();
  /// How many long polls are parked waiting for mail right now.
  int waiting() const;
  /// The bytes of mail held in all inboxes.
  std::size_t mail_bytes() const;

 private:
  struct Mail {
    std::uint64_t seq = 0;  // delivery order over all inboxes
    std::size_t bytes = 0;
    api::MessageFull message;
  };
  struct Stored {
    std::uint64_t seq = 0;
    api::Identity identity;  // without password
    Time expires;
    std::deque<Mail> messages;      // oldest first
    std::size_t handed = 0;         // messages returned by wait so far
    std::map<Ticket, Wake> parked;  // long polls waiting on this inbox
  };
  struct Grant {
    std::string user_code;
    Time expires;
    bool approved = false;
  };

  bool Live(const Stored& s) const;
  std::int64_t LiveCount() const;
  api::Identity View(const Stored& s) const;
  Result<Stored*> Find(std::string_view id);
  Result<const Stored*> Find(std::string_view id) const;
  std::string NewID(std::string_view prefix);
  void PurgeGrants();
  // Removes an identity with its mail; its parked polls look again (and find it gone).
  void Remove(std::map<std::string, Stored, std::less<>>::iterator it);
  // Removes identities expired for longer than kKeepExpired.
  void PurgeExpired();
  void WakeAll(Stored& s);
  Ticket Park(Stored& s, Wake wake);
  template <class T, class Look>
  Result<T> Block(Look look, std::chrono::milliseconds timeout);

  Config config_;
  Clock& clock_;
  Random& random_;

  mutable std::mutex mu_;
  std::map<std::string, Stored, std::less<>> identities_;
  std::map<std::string, Grant, std::less<>> grants_;   // by device code
  std::map<std::uint64_t, std::string> mail_order_;    // every message's seq → its identity
  std::unordered_map<Ticket, std::string> parked_on_;  // every parked poll → its identity
  std::size_t mail_bytes_ = 0;
  // No identity is due for removal before this (a lower bound): PurgeExpired runs on every
  // account request and stops here instead of walking every identity.
  Time purge_at_ = Time::max();
  // LiveCount's last answer holds from live_from_ until the next expiry, live_until_, unless an
  // identity is made, extended or removed (which sets live_until_ to Time::min()).
  mutable std::int64_t live_count_ = 0;
  mutable Time live_from_ = Time::max(), live_until_ = Time::min();
  std::uint64_t next_seq_ = 0, next_mail_ = 0;
  Ticket next_ticket_ = 1;
  bool shutdown_ = false;
};

}  // namespace keld::sandbox
