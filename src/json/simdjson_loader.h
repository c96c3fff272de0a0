// simdjson loaded on the first use rather than at start (see simdjson_loader.cpp).
// Owns ErrorMessage, the library's text for an error code, which its header cannot give inline.
#pragma once

#include <simdjson.h>

namespace keld::json {

/// simdjson's own text for `code` ("The JSON document has an improper structure: ..."),
/// loading the library if it is not yet.
const char* ErrorMessage(simdjson::error_code code);

}  // namespace keld::json
