/*
 * Builds the display text of a failed reply and holds the one compiled copy of its JSON reader.
 */
#include "api/api_error.h"

#include "json/reader_impl.h"

namespace keld::api {

std::string APIError::Text() const {
  if (Message.empty()) {
    return "HTTP " + std::to_string(Status);
  }
  return Message + " (HTTP " + std::to_string(Status) + ")";
}

}  // namespace keld::api

namespace keld {
template Status json::detail::ReadText(api::APIError&, std::string_view, bool);
}  // namespace keld
