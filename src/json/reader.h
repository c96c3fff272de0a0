// Reading JSON into records through their field tables (simdjson DOM underneath).
// Names match exactly, else without regard to case; unknown members are ignored; null leaves a
// field empty.
#pragma once

#include <simdjson.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/error.h"
#include "json/fields.h"

namespace keld::json {

namespace detail {

/// The reader's own parse step: validates the whole text.
Result<simdjson::dom::element> Parse(simdjson::dom::parser& parser, std::string_view text);

/// True when a and b are equal without regard to ASCII letter case.
bool EqualFold(std::string_view a, std::string_view b);

/// The JSON type name of an element, for error texts ("string", "number", "object", ...).
const char* TypeName(simdjson::dom::element e);

/// Reads elements into fields; remembers the first type error and keeps filling the rest.
class Filler {
 public:
  template <class T>
  void Fill(T& out, simdjson::dom::element e, std::string_view path) {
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
        out = e.get_double().value_unsafe();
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
  void FillRecord(R& rec, simdjson::dom::element e, std::string_view path) {
    constexpr auto fields = R::Fields();
    constexpr std::size_t n = std::tuple_size_v<decltype(fields)>;
    simdjson::dom::object obj = e.get_object().value_unsafe();
    for (simdjson::dom::key_value_pair kv : obj) {
      std::size_t index = n;
      FindField(fields, kv.key, index, std::make_index_sequence<n>{});
      if (index == n) {
        continue;  // unknown member
      }
      Dispatch(rec, fields, index, kv.value, path, std::make_index_sequence<n>{});
    }
  }

  template <class Tuple, std::size_t... I>
  static void FindField(const Tuple& fields, std::string_view key, std::size_t& index,
                        std::index_sequence<I...>) {
    // An exact name wins; otherwise the first name equal without regard to case.
    ((std::get<I>(fields).name == key ? (index = I, true) : false) || ...);
    if (index == sizeof...(I)) {
      ((EqualFold(std::get<I>(fields).name, key) ? (index = I, true) : false) || ...);
    }
  }

  template <class R, class Tuple, std::size_t... I>
  void Dispatch(R& rec, const Tuple& fields, std::size_t index, simdjson::dom::element value,
                std::string_view path, std::index_sequence<I...>) {
    (void)((index == I ? (FillMember(rec, std::get<I>(fields), value, path), true) : false) || ...);
  }

  template <class R, class Fd>
  void FillMember(R& rec, const Fd& f, simdjson::dom::element value, std::string_view path) {
    std::string sub =
        path.empty() ? std::string(f.name) : std::string(path) + "." + std::string(f.name);
    Fill(rec.*(f.member), value, sub);
  }

  void Mismatch(simdjson::dom::element e, std::string_view path, const char* want);

  std::optional<Error> error_;
};

}  // namespace detail

/// Fills `out` from JSON text. Every member that can be read is filled; the first member of the
/// wrong type makes the result an error afterwards. Invalid JSON fills nothing.
template <class T>
Status ReadInto(T& out, std::string_view text) {
  thread_local simdjson::dom::parser parser;
  auto root = detail::Parse(parser, text);
  if (!root) {
    return std::unexpected(root.error());
  }
  detail::Filler filler;
  filler.Fill(out, *root, "");
  if (filler.error()) {
    return std::unexpected(*filler.error());
  }
  return {};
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

}  // namespace keld::json
