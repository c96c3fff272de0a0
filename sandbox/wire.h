// The sandbox's own wire records: what it reads and writes beyond the records keld shares.
// Owns the device-login records, the delivery request, the extend request and the error body.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "json/fields.h"

namespace keld::sandbox {

/// Every error reply: a short machine code and a sentence for people.
struct ErrorBody {
  std::string Error{};
  std::string Message{};

  static constexpr auto Fields() {
    return std::make_tuple(json::F("error", &ErrorBody::Error),
                           json::F("message", &ErrorBody::Message));
  }
};

/// The reply to a device-login request.
struct DeviceCode {
  std::string DeviceCodeValue{};
  std::string UserCode{};
  std::string VerificationURL{};
  std::int64_t ExpiresIn = 0;  // seconds
  std::int64_t Interval = 0;   // seconds between polls

  static constexpr auto Fields() {
    return std::make_tuple(json::F("device_code", &DeviceCode::DeviceCodeValue),
                           json::F("user_code", &DeviceCode::UserCode),
                           json::F("verification_url", &DeviceCode::VerificationURL),
                           json::F("expires_in", &DeviceCode::ExpiresIn),
                           json::F("interval", &DeviceCode::Interval));
  }
};

/// The token poll's request body.
struct TokenRequest {
  std::string DeviceCodeValue{};

  static constexpr auto Fields() {
    return std::make_tuple(json::F("device_code", &TokenRequest::DeviceCodeValue));
  }
};

/// The token poll's reply once the device is approved.
struct TokenReply {
  std::string APIKey{};

  static constexpr auto Fields() {
    return std::make_tuple(json::F("api_key", &TokenReply::APIKey));
  }
};

/// One mail handed to the sandbox for an identity's inbox.
struct Delivery {
  std::string To{};
  std::string From{};
  std::optional<std::string> FromName{};
  std::optional<std::string> Subject{};
  std::optional<std::string> Text{};
  std::optional<std::string> HTML{};

  static constexpr auto Fields() {
    return std::make_tuple(json::F("to", &Delivery::To), json::F("from", &Delivery::From),
                           json::F("fromName", &Delivery::FromName),
                           json::F("subject", &Delivery::Subject), json::F("text", &Delivery::Text),
                           json::F("html", &Delivery::HTML));
  }
};

/// The body of an extension: each member only when it is to change.
struct ExtendParams {
  std::optional<std::int64_t> TTLMinutes{};
  std::optional<std::string> Label{};

  static constexpr auto Fields() {
    return std::make_tuple(json::F("ttlMinutes", &ExtendParams::TTLMinutes),
                           json::F("label", &ExtendParams::Label));
  }
};

/// The reply to a deletion.
struct Deleted {
  std::string ID{};
  bool IsDeleted = true;

  static constexpr auto Fields() {
    return std::make_tuple(json::F("id", &Deleted::ID), json::F("deleted", &Deleted::IsDeleted));
  }
};

}  // namespace keld::sandbox
