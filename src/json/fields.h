// Field tables: how a plain struct names its members for JSON, declared once for reading and
// writing. A record declares `static constexpr auto Fields()` returning a tuple of json::F(...)
// entries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

namespace keld::json {

/// Whether a member is left out of written JSON when it holds its zero value.
enum class Omit { kNever, kWhenZero };

/// One member of a record: its JSON name, the struct member and the omit rule.
template <class R, class T>
struct Field {
  std::string_view name;
  T R::*member;
  Omit omit = Omit::kNever;
};

/// Declares a field; records list these in wire order inside Fields().
template <class R, class T>
constexpr Field<R, T> F(std::string_view name, T R::*member, Omit omit = Omit::kNever) {
  return Field<R, T>{name, member, omit};
}

/// True for types that declare a field table.
template <class T>
concept Record = requires {
  T::Fields();
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

/// The zero test behind Omit::kWhenZero.
template <class T>
bool IsZero(const T& v) {
  if constexpr (std::is_same_v<T, std::string>) {
    return v.empty();
  } else if constexpr (std::is_same_v<T, bool>) {
    return !v;
  } else if constexpr (std::is_arithmetic_v<T>) {
    return v == T{};
  } else if constexpr (IsOptional<T>::value) {
    return !v.has_value();
  } else if constexpr (IsVector<T>::value) {
    return v.empty();
  } else {
    return false;
  }
}

}  // namespace keld::json
