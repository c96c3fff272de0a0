// Short JSON texts read without simdjson's library: the document simdjson would build (its tape
// and string buffer, word for word), made by a plain parser, so a small file needs no SIMD code.
#pragma once

#include <simdjson.h>

#include <cstddef>
#include <string_view>

namespace keld::json::detail {

/// Texts up to this many bytes (a configuration file, one record) are read by BuildTape first:
/// loading simdjson costs a few milliseconds, far more than reading such a text in plain code.
inline constexpr std::size_t kSmallText = 4096;

/// Builds in `doc` the document that simdjson's parser builds from `text`. False when the text is
/// anything but JSON simdjson takes as it is (invalid, needing mending, nested deeply, a number or
/// escape this parser leaves to simdjson): `doc` then holds nothing readable and the caller parses
/// with simdjson as usual, so both ways give the same document and the same errors.
bool BuildTape(std::string_view text, simdjson::dom::document& doc);

}  // namespace keld::json::detail
