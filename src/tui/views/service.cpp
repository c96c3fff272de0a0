/*
 * Puts a stored API client behind the interface the tabs call. Calls go to that client, except
 * that a wait runs on a second client with the same address, key and options but the caller's
 * cancel token. The stored client is const and used only from const methods, so one object can be
 * shared by tasks without any of them changing it.
 */
#include "tui/views/service.h"

#include <utility>

namespace keld::tui::views {
namespace {

class ClientBacked final : public Service {
 public:
  explicit ClientBacked(api::Client client) : client_(std::move(client)) {}

  Result<std::optional<std::vector<api::Identity>>> List() const override { return client_.List(); }
  Result<api::Identity> Create(const api::CreateParams& params) const override {
    return client_.Create(params);
  }
  Status Delete(std::string_view id) const override { return client_.Delete(id); }
  Result<std::optional<std::vector<api::Message>>> Messages(std::string_view id) const override {
    return client_.Messages(id);
  }
  Result<api::MessageFull> GetMessage(std::string_view id,
                                      std::string_view message_id) const override {
    return client_.GetMessage(id, message_id);
  }
  Result<api::AccountResponse> Account() const override { return client_.Account(); }
  Result<api::WaitResult> Wait(std::string_view id, std::int64_t timeout_seconds,
                               std::shared_ptr<api::transport::CancelToken> cancel) const override {
    // The same client with its own token, so leaving an inbox stops only this poll.
    api::ClientOptions options = client_.Options();
    options.cancel = std::move(cancel);
    // The temporary client lives until the end of this full expression, so it outlasts the whole
    // wait.
    return api::Client::New(client_.BaseURL(), client_.APIKey(), std::move(options))
        .Wait(id, timeout_seconds);
  }
  Result<api::VerificationResult> Verify(std::string_view id) const override {
    // 0 and "" fill the two arguments that the interface does not offer its callers.
    return client_.Verify(id, 0, "");
  }

 private:
  const api::Client client_;
};

}  // namespace

ServicePtr ClientService(api::Client client) {
  return std::make_shared<const ClientBacked>(std::move(client));
}

}  // namespace keld::tui::views
