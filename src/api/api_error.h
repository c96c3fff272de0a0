// The error for a service reply with status 400 or above: APIError, carried as the typed
// detail of a keld::Error so callers still find it after wrapping.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "base/error.h"
#include "json/fields.h"
#include "json/reader.h"

namespace keld::api {

/// A failed reply: its status and the service's "error" code and "message" text.
struct APIError {
  std::int64_t Status = 0;
  std::string Code{};
  std::string Message{};

  /// "<message> (HTTP <status>)", or "HTTP <status>" when there is no message.
  std::string Text() const;

  // A numeric "Status" member in any letter case replaces the HTTP status when read.
  static constexpr auto Fields() {
    return std::make_tuple(json::F("Status", &APIError::Status), json::F("error", &APIError::Code),
                           json::F("message", &APIError::Message));
  }
};

}  // namespace keld::api

// The reader of APIError is instantiated once, in api_error.cpp (see json/reader_impl.h).
namespace keld {
extern template Status json::detail::ReadText(api::APIError&, std::string_view, bool);
}  // namespace keld
