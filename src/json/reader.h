// Reading JSON into records through their field tables, as a standard decoder reads: names match
// exactly, else without regard to case; unknown members are ignored; null leaves a field empty;
// numbers out of range, lone surrogates and invalid UTF-8 are mended. The templates behind it
// (simdjson underneath) are in json/reader_impl.h, instantiated once per record (api/records.cpp).
#pragma once

#include <concepts>
#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"

namespace keld::json {

namespace detail {

/// The readable bytes simdjson wants after a text to parse it in place (its SIMDJSON_PADDING;
/// json/reader_impl.h checks that the two agree).
inline constexpr std::size_t kPadding = 64;

/// Fills `out` from `text`; see ReadInto. `padded` says that kPadding readable bytes follow the
/// text. Defined in json/reader_impl.h; each record's reader is instantiated once beside the record
/// (api/records.cpp, declared extern template in api/records.h): a record without one fails to
/// link.
template <class T>
Status ReadText(T& out, std::string_view text, bool padded);

/// True for std::string, whose spare capacity can serve as the parser's padding.
template <class S>
concept OwnedString = std::same_as<S, std::string>;

}  // namespace detail

/// Fills `out` from JSON text. Every member that can be read is filled; the first member of the
/// wrong type makes the result an error afterwards. Invalid JSON fills nothing; its error names
/// the byte offset where the text stops being JSON.
template <class T>
Status ReadInto(T& out, std::string_view text) {
  return detail::ReadText(out, text, false);
}

/// ReadInto for text held in a string: when the string has simdjson's padding (detail::kPadding)
/// in spare capacity, the text is parsed where it is instead of being copied first.
template <class T, detail::OwnedString S>
Status ReadInto(T& out, const S& text) {
  return detail::ReadText(out, text, text.capacity() - text.size() >= detail::kPadding);
}

/// Reads a whole value of type T from JSON text.
template <class T>
Result<T> Read(std::string_view text) {
  T out{};
  if (auto st = ReadInto(out, text); !st) {
    return std::unexpected(st.error());
  }
  return out;
}

/// Read for text held in a string (see ReadInto).
template <class T, detail::OwnedString S>
Result<T> Read(const S& text) {
  T out{};
  if (auto st = ReadInto(out, text); !st) {
    return std::unexpected(st.error());
  }
  return out;
}

}  // namespace keld::json
