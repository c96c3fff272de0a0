// Small records used by the JSON tests: nested, optional, omitted-when-zero and embedded members.
// They mirror the shapes of the service's records without depending on them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/fields.h"

namespace keld::json::testing {

struct Address {
  std::string Street{};
  std::string City{};
  static constexpr auto Fields() {
    return std::make_tuple(F("street", &Address::Street), F("city", &Address::City));
  }
};

struct Item {
  std::string ID{};
  std::optional<std::string> Label{};
  std::int64_t TTL = 0;
  bool Expired = false;
  std::optional<Address> Home{};
  static constexpr auto Fields() {
    return std::make_tuple(F("id", &Item::ID), F("label", &Item::Label),
                           F("ttlMinutes", &Item::TTL, Omit::kWhenZero),
                           F("expired", &Item::Expired, Omit::kWhenZero), F("home", &Item::Home));
  }
};

struct ItemDetail : Item {
  std::int64_t Count = 0;
  static constexpr auto Fields() {
    return std::tuple_cat(Item::Fields(), std::make_tuple(F("count", &ItemDetail::Count)));
  }
};

struct Score {
  double Value = 0;
  std::vector<std::string> Tags{};
  std::optional<std::vector<Item>> Items{};
  Address Where{};
  static constexpr auto Fields() {
    return std::make_tuple(F("value", &Score::Value), F("tags", &Score::Tags),
                           F("items", &Score::Items), F("where", &Score::Where));
  }
};

}  // namespace keld::json::testing
