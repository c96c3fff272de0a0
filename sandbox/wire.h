// The sandbox's own wire records: what it reads and writes beyond the records it shares with
// keld (api/records.h: identities, the extend body, the device login, the error body).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "api/records.h"
#include "json/fields.h"

namespace keld::sandbox {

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

/// The reply to a deletion.
struct Deleted {
  std::string ID{};
  bool IsDeleted = true;

  static constexpr auto Fields() {
    return std::make_tuple(json::F("id", &Deleted::ID), json::F("deleted", &Deleted::IsDeleted));
  }
};

}  // namespace keld::sandbox
