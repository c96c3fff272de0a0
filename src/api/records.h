// Every record that crosses the wire between keld and the service, with its field table.
// The same tables decide what `--json` prints, so member names and order here are output format.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/error.h"
#include "json/fields.h"
#include "json/list_stream.h"
#include "json/reader.h"

namespace keld::api {

/// A persona's postal address.
struct PersonaAddress {
  std::string Street{};
  std::string City{};
  std::string State{};
  std::string Zip{};
  std::string Formatted{};

  static constexpr auto Fields() {
    return std::make_tuple(
        json::F("street", &PersonaAddress::Street), json::F("city", &PersonaAddress::City),
        json::F("state", &PersonaAddress::State), json::F("zip", &PersonaAddress::Zip),
        json::F("formatted", &PersonaAddress::Formatted));
  }
};

/// The fictional person an identity may carry.
struct Persona {
  std::string FirstName{};
  std::string LastName{};
  std::string FullName{};
  std::string Gender{};
  std::string Country{};
  std::string Username{};
  std::string DateOfBirth{};
  PersonaAddress Address{};
  std::string Phone{};

  static constexpr auto Fields() {
    return std::make_tuple(
        json::F("firstName", &Persona::FirstName), json::F("lastName", &Persona::LastName),
        json::F("fullName", &Persona::FullName), json::F("gender", &Persona::Gender),
        json::F("country", &Persona::Country), json::F("username", &Persona::Username),
        json::F("dateOfBirth", &Persona::DateOfBirth), json::F("address", &Persona::Address),
        json::F("phone", &Persona::Phone));
  }
};

/// A disposable e-mail identity; the password is present only in the reply that created it.
struct Identity {
  std::string ID{};
  std::string Email{};
  std::optional<std::string> Password{};
  std::string InboxID{};
  std::string ExpiresAt{};  // RFC 3339, parsed where a remaining time is shown
  std::int64_t TTL = 0;     // minutes
  std::optional<std::string> Label{};
  bool Expired = false;
  std::string CreatedAt{};
  std::optional<api::Persona> Persona{};

  static constexpr auto Fields() {
    return std::make_tuple(json::F("id", &Identity::ID), json::F("email", &Identity::Email),
                           json::F("password", &Identity::Password),
                           json::F("inboxId", &Identity::InboxID),
                           json::F("expiresAt", &Identity::ExpiresAt),
                           json::F("ttlMinutes", &Identity::TTL, json::Omit::kWhenZero),
                           json::F("label", &Identity::Label),
                           json::F("expired", &Identity::Expired, json::Omit::kWhenZero),
                           json::F("createdAt", &Identity::CreatedAt, json::Omit::kWhenZero),
                           json::F("persona", &Identity::Persona));
  }
};

/// An identity with its message count; the identity's members stand flat at the top level.
struct IdentityDetail : Identity {
  std::int64_t MessageCount = 0;

  static constexpr auto Fields() {
    return std::tuple_cat(Identity::Fields(),
                          std::make_tuple(json::F("messageCount", &IdentityDetail::MessageCount)));
  }
};

/// A message in an identity's inbox, without its body.
struct Message {
  std::string ID{};
  std::string From{};
  std::optional<std::string> FromName{};
  std::optional<std::string> Subject{};
  std::optional<std::string> Snippet{};
  std::string ReceivedAt{};  // RFC 3339

  static constexpr auto Fields() {
    return std::make_tuple(
        json::F("id", &Message::ID), json::F("from", &Message::From),
        json::F("fromName", &Message::FromName), json::F("subject", &Message::Subject),
        json::F("snippet", &Message::Snippet), json::F("receivedAt", &Message::ReceivedAt));
  }
};

/// A message with its bodies; the message's members stand flat at the top level.
struct MessageFull : Message {
  std::optional<std::string> BodyText{};
  std::optional<std::string> BodyHTML{};

  static constexpr auto Fields() {
    return std::tuple_cat(Message::Fields(),
                          std::make_tuple(json::F("bodyText", &MessageFull::BodyText),
                                          json::F("bodyHtml", &MessageFull::BodyHTML)));
  }
};

/// The outcome of a long poll for the next message.
struct WaitResult {
  bool TimedOut = false;
  std::optional<api::Message> Message{};

  static constexpr auto Fields() {
    return std::make_tuple(json::F("timedOut", &WaitResult::TimedOut),
                           json::F("message", &WaitResult::Message));
  }
};

/// One candidate code or link the service found.
struct VerificationMatch {
  std::string Type{};
  std::string Value{};
  double Confidence = 0;

  static constexpr auto Fields() {
    return std::make_tuple(json::F("type", &VerificationMatch::Type),
                           json::F("value", &VerificationMatch::Value),
                           json::F("confidence", &VerificationMatch::Confidence));
  }
};

/// The message a verification value was taken from.
struct VerifySource {
  std::string MessageID{};
  std::string From{};
  std::optional<std::string> Subject{};

  static constexpr auto Fields() {
    return std::make_tuple(json::F("messageId", &VerifySource::MessageID),
                           json::F("from", &VerifySource::From),
                           json::F("subject", &VerifySource::Subject));
  }
};

/// The verification code or link the service extracted from an inbox, if any.
struct VerificationResult {
  bool Found = false;
  std::optional<std::string> Type{};
  std::optional<std::string> Value{};
  double Confidence = 0;
  std::optional<VerifySource> Source{};
  // Absent when the reply had none, so it prints as null rather than [].
  std::optional<std::vector<VerificationMatch>> RawMatches{};

  static constexpr auto Fields() {
    return std::make_tuple(json::F("found", &VerificationResult::Found),
                           json::F("type", &VerificationResult::Type),
                           json::F("value", &VerificationResult::Value),
                           json::F("confidence", &VerificationResult::Confidence),
                           json::F("source", &VerificationResult::Source),
                           json::F("rawMatches", &VerificationResult::RawMatches));
  }
};

/// The account's owner.
struct AccountUser {
  std::string Email{};
  std::string Tier{};
  std::string Status{};

  bool operator==(const AccountUser&) const = default;

  static constexpr auto Fields() {
    return std::make_tuple(json::F("email", &AccountUser::Email),
                           json::F("tier", &AccountUser::Tier),
                           json::F("status", &AccountUser::Status));
  }
};

/// The account's API key usage.
struct AccountAPIKeys {
  std::int64_t Count = 0;
  std::int64_t Max = 0;
  std::int64_t Remaining = 0;

  bool operator==(const AccountAPIKeys&) const = default;

  static constexpr auto Fields() {
    return std::make_tuple(json::F("count", &AccountAPIKeys::Count),
                           json::F("max", &AccountAPIKeys::Max),
                           json::F("remaining", &AccountAPIKeys::Remaining));
  }
};

/// The account's request rate limit.
struct AccountRateLimit {
  std::int64_t RequestsPerMinute = 0;

  bool operator==(const AccountRateLimit&) const = default;

  static constexpr auto Fields() {
    return std::make_tuple(json::F("requestsPerMinute", &AccountRateLimit::RequestsPerMinute));
  }
};

/// The account's agent identity usage.
struct AccountAgents {
  std::int64_t Active = 0;
  std::int64_t Max = 0;
  std::int64_t Remaining = 0;

  bool operator==(const AccountAgents&) const = default;

  static constexpr auto Fields() {
    return std::make_tuple(json::F("active", &AccountAgents::Active),
                           json::F("max", &AccountAgents::Max),
                           json::F("remaining", &AccountAgents::Remaining));
  }
};

/// The limits and features of the account's plan.
struct AccountPlan {
  std::int64_t MaxInboxes = 0;
  std::int64_t InboxDurationMinutes = 0;
  bool Webhooks = false;
  bool AgentIdentities = false;
  std::int64_t AgentWaitTimeoutSeconds = 0;

  bool operator==(const AccountPlan&) const = default;

  static constexpr auto Fields() {
    return std::make_tuple(
        json::F("maxInboxes", &AccountPlan::MaxInboxes),
        json::F("inboxDurationMinutes", &AccountPlan::InboxDurationMinutes),
        json::F("webhooks", &AccountPlan::Webhooks),
        json::F("agentIdentities", &AccountPlan::AgentIdentities),
        json::F("agentWaitTimeoutSeconds", &AccountPlan::AgentWaitTimeoutSeconds));
  }
};

/// The account's plan and usage.
struct AccountResponse {
  AccountUser User{};
  AccountAPIKeys APIKeys{};
  AccountRateLimit RateLimit{};
  AccountAgents Agents{};
  AccountPlan Plan{};

  bool operator==(const AccountResponse&) const = default;

  static constexpr auto Fields() {
    return std::make_tuple(
        json::F("user", &AccountResponse::User), json::F("apiKeys", &AccountResponse::APIKeys),
        json::F("rateLimit", &AccountResponse::RateLimit),
        json::F("agents", &AccountResponse::Agents), json::F("plan", &AccountResponse::Plan));
  }
};

/// An identity's new expiry after an extension; the TTL is written even when 0.
struct ExtendResult {
  std::string ID{};
  std::string ExpiresAt{};
  std::int64_t TTL = 0;  // minutes
  std::optional<std::string> Label{};

  static constexpr auto Fields() {
    return std::make_tuple(
        json::F("id", &ExtendResult::ID), json::F("expiresAt", &ExtendResult::ExpiresAt),
        json::F("ttlMinutes", &ExtendResult::TTL), json::F("label", &ExtendResult::Label));
  }
};

/// The body of an extension: each member only when it is to change, `label` first.
struct ExtendParams {
  std::optional<std::string> Label{};
  std::optional<std::int64_t> TTLMinutes{};

  static constexpr auto Fields() {
    return std::make_tuple(json::F("label", &ExtendParams::Label, json::Omit::kWhenZero),
                           json::F("ttlMinutes", &ExtendParams::TTLMinutes, json::Omit::kWhenZero));
  }
};

/// What to create; every member left at zero is left out, so the default is `{}`.
struct CreateParams {
  std::int64_t TTLMinutes = 0;
  std::string Prefix{};
  std::string Domain{};
  std::string Label{};
  std::int64_t PasswordLength = 0;
  bool Persona = false;
  std::string Country{};
  std::string Gender{};

  static constexpr auto Fields() {
    return std::make_tuple(
        json::F("ttlMinutes", &CreateParams::TTLMinutes, json::Omit::kWhenZero),
        json::F("prefix", &CreateParams::Prefix, json::Omit::kWhenZero),
        json::F("domain", &CreateParams::Domain, json::Omit::kWhenZero),
        json::F("label", &CreateParams::Label, json::Omit::kWhenZero),
        json::F("passwordLength", &CreateParams::PasswordLength, json::Omit::kWhenZero),
        json::F("persona", &CreateParams::Persona, json::Omit::kWhenZero),
        json::F("country", &CreateParams::Country, json::Omit::kWhenZero),
        json::F("gender", &CreateParams::Gender, json::Omit::kWhenZero));
  }
};

/// The reply of the identity list: `{"identities": [...]}`.
struct IdentityList {
  std::optional<std::vector<Identity>> Identities{};

  static constexpr auto Fields() {
    return std::make_tuple(json::F("identities", &IdentityList::Identities));
  }
};

/// The reply of an inbox listing: `{"messages": [...]}`.
struct MessageList {
  std::optional<std::vector<Message>> Messages{};

  static constexpr auto Fields() {
    return std::make_tuple(json::F("messages", &MessageList::Messages));
  }
};

/// The body of a failed reply: a short machine code and a sentence for people.
struct ErrorBody {
  std::string Error{};
  std::string Message{};

  static constexpr auto Fields() {
    return std::make_tuple(json::F("error", &ErrorBody::Error),
                           json::F("message", &ErrorBody::Message));
  }
};

/// The reply to a device-login request: the codes of one login, how long they hold and how
/// often the key may be asked for.
struct DeviceAuthorization {
  std::string DeviceCode{};
  std::string UserCode{};
  std::string VerificationURL{};
  std::int64_t ExpiresIn = 0;  // seconds
  std::int64_t Interval = 0;   // seconds between polls

  static constexpr auto Fields() {
    return std::make_tuple(json::F("device_code", &DeviceAuthorization::DeviceCode),
                           json::F("user_code", &DeviceAuthorization::UserCode),
                           json::F("verification_url", &DeviceAuthorization::VerificationURL),
                           json::F("expires_in", &DeviceAuthorization::ExpiresIn),
                           json::F("interval", &DeviceAuthorization::Interval));
  }
};

/// The body of a token poll.
struct TokenRequest {
  std::string DeviceCode{};

  static constexpr auto Fields() {
    return std::make_tuple(json::F("device_code", &TokenRequest::DeviceCode));
  }
};

/// The reply to a token poll once the device is approved (a refusal is an ErrorBody).
struct DeviceToken {
  std::string APIKey{};

  static constexpr auto Fields() {
    return std::make_tuple(json::F("api_key", &DeviceToken::APIKey));
  }
};

}  // namespace keld::api

// The reader of every record, and the list reader of the identity list, are instantiated once, in
// records.cpp: files that read records include only json/reader.h and json/list_stream.h.
namespace keld {
extern template Status json::detail::ReadText(api::PersonaAddress&, std::string_view, bool);
extern template Status json::detail::ReadText(api::Persona&, std::string_view, bool);
extern template Status json::detail::ReadText(api::Identity&, std::string_view, bool);
extern template Status json::detail::ReadText(api::IdentityDetail&, std::string_view, bool);
extern template Status json::detail::ReadText(api::Message&, std::string_view, bool);
extern template Status json::detail::ReadText(api::MessageFull&, std::string_view, bool);
extern template Status json::detail::ReadText(api::WaitResult&, std::string_view, bool);
extern template Status json::detail::ReadText(api::VerificationMatch&, std::string_view, bool);
extern template Status json::detail::ReadText(api::VerifySource&, std::string_view, bool);
extern template Status json::detail::ReadText(api::VerificationResult&, std::string_view, bool);
extern template Status json::detail::ReadText(api::AccountUser&, std::string_view, bool);
extern template Status json::detail::ReadText(api::AccountAPIKeys&, std::string_view, bool);
extern template Status json::detail::ReadText(api::AccountRateLimit&, std::string_view, bool);
extern template Status json::detail::ReadText(api::AccountAgents&, std::string_view, bool);
extern template Status json::detail::ReadText(api::AccountPlan&, std::string_view, bool);
extern template Status json::detail::ReadText(api::AccountResponse&, std::string_view, bool);
extern template Status json::detail::ReadText(api::ExtendResult&, std::string_view, bool);
extern template Status json::detail::ReadText(api::ExtendParams&, std::string_view, bool);
extern template Status json::detail::ReadText(api::CreateParams&, std::string_view, bool);
extern template Status json::detail::ReadText(api::IdentityList&, std::string_view, bool);
extern template Status json::detail::ReadText(api::MessageList&, std::string_view, bool);
extern template Status json::detail::ReadText(api::ErrorBody&, std::string_view, bool);
extern template Status json::detail::ReadText(api::DeviceAuthorization&, std::string_view, bool);
extern template Status json::detail::ReadText(api::TokenRequest&, std::string_view, bool);
extern template Status json::detail::ReadText(api::DeviceToken&, std::string_view, bool);
extern template class json::ListReader<api::IdentityList, api::Identity>;
}  // namespace keld
