// The reader's templates, simdjson's DOM underneath: included only where a record's reader is
// instantiated (api/records.cpp) and by the json layer itself; callers include json/reader.h.
#pragma once

#include <simdjson.h>

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "base/error.h"
#include "json/fields.h"
#include "json/reader.h"
#include "text/strings.h"

namespace keld::json {

static_assert(detail::kPadding == simdjson::SIMDJSON_PADDING);

namespace detail {

/// Where a text stops being JSON: the byte offset (npos when not known) and why.
struct SyntaxError {
  std::size_t offset = std::string_view::npos;
  std::string reason;

  /// "invalid JSON: <reason> at byte offset <offset>".
  Error ToError() const;
};

/// The reasons a text stops being JSON, shared by every reader so their errors read alike.
inline constexpr std::string_view kEndOfText = "unexpected end of text";
inline constexpr std::string_view kTooDeep = "nested too deeply";
/// "unexpected character 'c'", or "unexpected byte 0xNN" for a byte that does not print.
std::string Unexpected(char c);

/// What a standard decoder reads where simdjson refuses the text: an integer beyond 64 bits, a
/// number beyond the double range, a lone surrogate escape, invalid UTF-8 inside a string.
struct Mended {
  /// The text to parse again; empty when nothing needed mending.
  std::string text;
  /// Set when numbers beyond the double range were replaced: they now read as this number, which
  /// no other floating-point number of the text has, so a field can still refuse them.
  std::optional<double> out_of_range;
};

/// Checks `text` as JSON and mends what a standard decoder accepts: an integer beyond 64 bits
/// becomes the nearest double (written with an exponent, so integer fields still refuse it), a
/// number beyond the double range becomes Mended::out_of_range, a lone surrogate escape becomes
/// \uFFFD and each byte of invalid UTF-8 in a string becomes U+FFFD. Everything else must be JSON
/// as simdjson reads it (nested at most simdjson::DEFAULT_MAX_DEPTH deep); the first place where it
/// is not is the error. Linear in the text; meant for texts simdjson refused.
std::expected<Mended, SyntaxError> Mend(std::string_view text);

/// A parsed document: its root, and the stand-in for numbers beyond the double range when the text
/// had to be mended (see Mended).
struct Document {
  simdjson::dom::element root;
  std::optional<double> out_of_range;
};

/// The reader's own parse step: simdjson first; only when it refuses the text, Mend and a second
/// parse. `padded` says that at least simdjson::SIMDJSON_PADDING readable bytes follow the text,
/// which spares a copy of it. The document lives in `parser`.
std::expected<Document, SyntaxError> ParseDocument(simdjson::dom::parser& parser,
                                                   std::string_view text, bool padded);

/// The JSON type name of an element, for error texts ("string", "number", "object", ...).
const char* TypeName(simdjson::dom::element e);

/// Where a value sits, as a chain of member names from the root; spelled out ("a.b") only for
/// an error text, so reading a member costs no string.
struct Path {
  const Path* parent = nullptr;
  std::string_view name{};

  /// The member names joined by ".", empty at the root.
  static std::string Text(const Path* path);
};

/// The member names of record R, in field-table order.
template <class R, std::size_t... I>
constexpr auto NamesOf(std::index_sequence<I...>) {
  constexpr auto fields = R::Fields();
  return std::array<std::string_view, sizeof...(I)>{std::get<I>(fields).name...};
}
template <class R>
inline constexpr auto kNames =
    NamesOf<R>(std::make_index_sequence<std::tuple_size_v<decltype(R::Fields())>>{});

/// The index of the field named `key`: an exact name wins, else the first name equal without
/// regard to case; names.size() when none. Members usually arrive in table order, so `hint`
/// (the one after the last found) is tried first.
/// a == b for short names, compared in line: a call to memcmp costs more than the comparison.
inline bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) {
      return false;
    }
  }
  return true;
}

template <std::size_t N>
std::size_t FindField(const std::array<std::string_view, N>& names, std::string_view key,
                      std::size_t hint) {
  if (hint < N && SameName(names[hint], key)) {
    return hint;
  }
  for (std::size_t i = 0; i < N; ++i) {
    if (SameName(names[i], key)) {
      return i;
    }
  }
  for (std::size_t i = 0; i < N; ++i) {
    if (text::EqualFoldASCII(names[i], key)) {
      return i;
    }
  }
  return N;
}

/// Reads elements into fields; remembers the first type error and keeps filling the rest.
class Filler {
 public:
  /// `out_of_range` is the document's stand-in for numbers beyond the double range, if any.
  explicit Filler(std::optional<double> out_of_range = std::nullopt)
      : out_of_range_(out_of_range) {}

  template <class T>
  void Fill(T& out, simdjson::dom::element e, const Path* path) {
    using simdjson::dom::element_type;
    element_type t = e.type();
    if constexpr (IsOptional<T>::value) {
      if (t == element_type::NULL_VALUE) {
        out.reset();
        return;
      }
      typename T::value_type v{};
      Fill(v, e, path);
      out = std::move(v);
      return;
    } else {
      if (t == element_type::NULL_VALUE) {
        return;  // null leaves the field as it was
      }
      if constexpr (std::is_same_v<T, std::string>) {
        if (t != element_type::STRING) {
          return Mismatch(e, path, "string");
        }
        out.assign(e.get_string().value_unsafe());
      } else if constexpr (std::is_same_v<T, bool>) {
        if (t != element_type::BOOL) {
          return Mismatch(e, path, "bool");
        }
        out = e.get_bool().value_unsafe();
      } else if constexpr (std::is_same_v<T, std::int64_t>) {
        if (t != element_type::INT64) {
          return Mismatch(e, path, "int64");
        }
        out = e.get_int64().value_unsafe();
      } else if constexpr (std::is_same_v<T, double>) {
        if (t != element_type::INT64 && t != element_type::UINT64 && t != element_type::DOUBLE) {
          return Mismatch(e, path, "float64");
        }
        const double v = e.get_double().value_unsafe();
        if (out_of_range_ && t == element_type::DOUBLE && v == *out_of_range_) {
          return Mismatch(e, path, "float64");  // a number no double holds
        }
        out = v;
      } else if constexpr (IsVector<T>::value) {
        if (t != element_type::ARRAY) {
          return Mismatch(e, path, "array");
        }
        simdjson::dom::array arr = e.get_array().value_unsafe();
        out.clear();
        out.reserve(arr.size());
        for (simdjson::dom::element item : arr) {
          out.emplace_back();
          Fill(out.back(), item, path);
        }
      } else {
        static_assert(Record<T>, "json: type has no field table");
        if (t != element_type::OBJECT) {
          return Mismatch(e, path, "object");
        }
        FillRecord(out, e, path);
      }
    }
  }

  const std::optional<Error>& error() const { return error_; }

 private:
  template <class R>
  void FillRecord(R& rec, simdjson::dom::element e, const Path* path) {
    constexpr auto fields = R::Fields();
    constexpr std::size_t n = std::tuple_size_v<decltype(fields)>;
    simdjson::dom::object obj = e.get_object().value_unsafe();
    std::size_t hint = 0;
    for (simdjson::dom::key_value_pair kv : obj) {
      std::size_t index = FindField(kNames<R>, kv.key, hint);
      if (index == n) {
        continue;  // unknown member
      }
      hint = index + 1;
      Dispatch(rec, fields, index, kv.value, path, std::make_index_sequence<n>{});
    }
  }

  template <class R, class Tuple, std::size_t... I>
  void Dispatch(R& rec, const Tuple& fields, std::size_t index, simdjson::dom::element value,
                const Path* path, std::index_sequence<I...>) {
    (void)((index == I ? (FillMember(rec, std::get<I>(fields), value, path), true) : false) || ...);
  }

  template <class R, class Fd>
  void FillMember(R& rec, const Fd& f, simdjson::dom::element value, const Path* path) {
    const Path sub{path, f.name};
    Fill(rec.*(f.member), value, &sub);
  }

  void Mismatch(simdjson::dom::element e, const Path* path, const char* want);

  std::optional<double> out_of_range_;
  std::optional<Error> error_;
};

/// Fills `out` from a parsed document; the first member of the wrong type is the error.
template <class T>
Status FillFrom(T& out, const Document& doc) {
  Filler filler(doc.out_of_range);
  filler.Fill(out, doc.root, nullptr);
  if (filler.error()) {
    return std::unexpected(*filler.error());
  }
  return {};
}

/// A simdjson DOM parser with a name of its own, which json/list_stream.h can declare without
/// simdjson: the one a ListReader keeps for its batches.
struct Parser {
  simdjson::dom::parser dom;
};

// Declared in json/reader.h.
template <class T>
Status ReadText(T& out, std::string_view text, bool padded) {
  thread_local simdjson::dom::parser parser;
  auto doc = ParseDocument(parser, text, padded);
  if (!doc) {
    return std::unexpected(doc.error().ToError());
  }
  return FillFrom(out, *doc);
}

}  // namespace detail

}  // namespace keld::json
