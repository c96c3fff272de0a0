// JSON Schemas of the records, generated from their field tables: what a tool's outputSchema
// says is what the JSON writer prints, member for member, and the two cannot drift.
#pragma once

#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "json/fields.h"
#include "json/writer.h"

namespace keld::mcp {

/// Whether a schema also admits null (an optional the writer prints as null when absent).
enum class Null { kNo, kAllowed };

namespace detail {

inline void AppendType(std::string& out, std::string_view type, Null null) {
  out += R"("type":)";
  if (null == Null::kAllowed) {
    out += "[\"";
    out += type;
    out += R"(","null"])";
  } else {
    out += '"';
    out += type;
    out += '"';
  }
}

}  // namespace detail

/// Appends the schema of a value of type T as the writer prints it: strings, booleans, integers,
/// numbers, arrays of their items, and records as objects whose properties follow the field
/// table; a member the writer may leave out (omitted when zero) is not required.
template <class T>
void AppendSchema(std::string& out, Null null = Null::kNo) {
  if constexpr (json::IsOptional<T>::value) {
    AppendSchema<typename T::value_type>(out, Null::kAllowed);
  } else if constexpr (std::is_same_v<T, std::string>) {
    out += '{';
    detail::AppendType(out, "string", null);
    out += '}';
  } else if constexpr (std::is_same_v<T, bool>) {
    out += '{';
    detail::AppendType(out, "boolean", null);
    out += '}';
  } else if constexpr (std::is_integral_v<T>) {
    out += '{';
    detail::AppendType(out, "integer", null);
    out += '}';
  } else if constexpr (std::is_floating_point_v<T>) {
    out += '{';
    detail::AppendType(out, "number", null);
    out += '}';
  } else if constexpr (json::IsVector<T>::value) {
    out += '{';
    detail::AppendType(out, "array", null);
    out += R"(,"items":)";
    AppendSchema<typename T::value_type>(out);
    out += '}';
  } else {
    static_assert(json::Record<T>, "schema: type has no field table");
    out += '{';
    detail::AppendType(out, "object", null);
    out += R"(,"properties":{)";
    std::string required;
    bool first = true;
    std::apply(
        [&](const auto&... f) {
          auto one = [&](const auto& field) {
            using Member = std::remove_cvref_t<decltype(std::declval<T>().*(field.member))>;
            if (!first) {
              out += ',';
            }
            first = false;
            json::AppendString(out, field.name);
            out += ':';
            AppendSchema<Member>(out);
            if (field.omit == json::Omit::kNever) {
              required += required.empty() ? "" : ",";
              json::AppendString(required, field.name);
            }
          };
          (one(f), ...);
        },
        T::Fields());
    out += R"(},"required":[)";
    out += required;
    out += "]}";
  }
}

/// The schema of T as JSON text.
template <class T>
std::string Schema() {
  std::string out;
  AppendSchema<T>(out);
  return out;
}

}  // namespace keld::mcp
