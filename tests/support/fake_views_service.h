// Test support for the dashboard's tests: a service with results set by the test, recording
// every call it receives.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tui/views/service.h"

namespace keld::tui::views {

/// Answers each operation with the result the test put in its field; records calls as
/// "List", "Create", "Delete ID", "Messages ID", "GetMessage ID MESSAGE_ID", "Account",
/// "Wait ID SECONDS" and "Verify ID".
class FakeService final : public Service {
 public:
  /// What List answers.
  Result<std::optional<std::vector<api::Identity>>> list = std::vector<api::Identity>{};
  /// What Create answers.
  Result<api::Identity> create = api::Identity{};
  /// What Delete answers.
  Status del;
  /// What Messages answers.
  Result<std::optional<std::vector<api::Message>>> messages = std::vector<api::Message>{};
  /// What GetMessage answers.
  Result<api::MessageFull> message = api::MessageFull{};
  /// What Account answers.
  Result<api::AccountResponse> account = api::AccountResponse{};
  /// What Wait answers.
  Result<api::WaitResult> wait = api::WaitResult{.TimedOut = true};
  /// What Verify answers.
  Result<api::VerificationResult> verify = api::VerificationResult{};
  /// The parameters of the last Create.
  mutable std::optional<api::CreateParams> created_with;

  Result<std::optional<std::vector<api::Identity>>> List() const override {
    Record("List");
    return list;
  }
  Result<api::Identity> Create(const api::CreateParams& params) const override {
    Record("Create");
    std::lock_guard lock(mu_);
    created_with = params;
    return create;
  }
  Status Delete(std::string_view id) const override {
    Record("Delete " + std::string(id));
    return del;
  }
  Result<std::optional<std::vector<api::Message>>> Messages(std::string_view id) const override {
    Record("Messages " + std::string(id));
    return messages;
  }
  Result<api::MessageFull> GetMessage(std::string_view id,
                                      std::string_view message_id) const override {
    Record("GetMessage " + std::string(id) + " " + std::string(message_id));
    return message;
  }
  Result<api::AccountResponse> Account() const override {
    Record("Account");
    return account;
  }

  Result<api::WaitResult> Wait(std::string_view id, std::int64_t timeout_seconds,
                               std::shared_ptr<api::transport::CancelToken> cancel) const override {
    Record("Wait " + std::string(id) + " " + std::to_string(timeout_seconds));
    std::lock_guard lock(mu_);
    last_cancel = std::move(cancel);
    return wait;
  }
  Result<api::VerificationResult> Verify(std::string_view id) const override {
    Record("Verify " + std::string(id));
    return verify;
  }

  /// The cancel token of the last Wait.
  mutable std::shared_ptr<api::transport::CancelToken> last_cancel;

  /// The calls so far, oldest first.
  std::vector<std::string> Calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  /// Forgets the calls so far.
  void ClearCalls() {
    std::lock_guard lock(mu_);
    calls_.clear();
  }

 private:
  void Record(std::string call) const {
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(call));
  }

  mutable std::mutex mu_;
  mutable std::vector<std::string> calls_;
};

}  // namespace keld::tui::views
