#include "api/api_error.h"

namespace keld::api {

std::string APIError::Text() const {
  if (Message.empty()) {
    return "HTTP " + std::to_string(Status);
  }
  return Message + " (HTTP " + std::to_string(Status) + ")";
}

}  // namespace keld::api
