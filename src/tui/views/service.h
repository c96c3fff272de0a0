// The service operations the dashboard's tabs call, behind an interface so tests can give a
// fake; ClientService puts the real client behind it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "api/client.h"
#include "api/records.h"
#include "api/transport.h"
#include "base/error.h"

namespace keld::tui::views {

/// What the tabs ask of the service. Tasks call it from several threads at once, so an
/// implementation must allow concurrent calls.
class Service {
 public:
  virtual ~Service() = default;

  /// The identities, absent when the reply carries no list.
  virtual Result<std::optional<std::vector<api::Identity>>> List() const = 0;
  /// Creates an identity.
  virtual Result<api::Identity> Create(const api::CreateParams& params) const = 0;
  /// Deletes the identity `id`.
  virtual Status Delete(std::string_view id) const = 0;
  /// The inbox of identity `id`, absent when the reply carries no list.
  virtual Result<std::optional<std::vector<api::Message>>> Messages(std::string_view id) const = 0;
  /// One message of identity `id` with its bodies.
  virtual Result<api::MessageFull> GetMessage(std::string_view id,
                                              std::string_view message_id) const = 0;
  /// The account's plan and usage.
  virtual Result<api::AccountResponse> Account() const = 0;
  /// Long-polls identity `id` for its next message for up to `timeout_seconds`; cancelling
  /// `cancel` ends the call at once (with an error).
  virtual Result<api::WaitResult> Wait(
      std::string_view id, std::int64_t timeout_seconds,
      std::shared_ptr<api::transport::CancelToken> cancel) const = 0;
  /// The verification code or link the service finds in identity `id`'s inbox now.
  virtual Result<api::VerificationResult> Verify(std::string_view id) const = 0;
};

/// The shared handle every view and task holds.
using ServicePtr = std::shared_ptr<const Service>;

/// The service reached through `client` (immutable, so safe for concurrent tasks).
ServicePtr ClientService(api::Client client);

}  // namespace keld::tui::views
