#pragma once

// Records: plain structs that list their fields once, by name and member, so that their JSON
// form and any description of them (the page's generated types) come from one declaration.
//
//   struct PlatformStatus {
//     bool connected = false;
//     std::optional<std::string> started_at;
//
//     static constexpr std::string_view record_name = "PlatformStatus";
//     static constexpr auto fields() {
//       return std::tuple{record::field("connected", &PlatformStatus::connected),
//                         record::field("started_at", &PlatformStatus::started_at)};
//     }
//   };
//
// An optional `static constexpr std::string_view record_doc` documents it. `record::to_json`
// writes the fields in declaration order: an empty optional is null, a list an array, a record
// field a nested object. Nothing else may be written field by field.

#include <nlohmann/json.hpp>

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace zentil::record {

template <typename Owner, typename T>
struct Field {
  using owner_type = Owner;
  using value_type = T;
  std::string_view name;
  T Owner::*member;
};

template <typename Owner, typename T>
constexpr Field<Owner, T> field(std::string_view name, T Owner::*member) {
  return {name, member};
}

template <typename T>
concept Record = requires {
  { T::record_name } -> std::convertible_to<std::string_view>;
  T::fields();
};

template <Record T>
constexpr std::string_view doc_of() {
  if constexpr (requires { T::record_doc; })
    return T::record_doc;
  else
    return {};
}

// Calls `visit(field)` for each field of the record type, in declaration order.
template <Record T, typename Visit>
constexpr void for_each_field(Visit&& visit) {
  std::apply([&](const auto&... f) { (visit(f), ...); }, T::fields());
}

template <typename Json = nlohmann::ordered_json, typename T>
Json to_json(const T& value);

namespace detail {

template <typename Json, typename T>
Json value_json(const T& value) {
  if constexpr (Record<T>) {
    return to_json<Json>(value);
  } else if constexpr (std::same_as<T, bool> || std::same_as<T, std::string> || std::integral<T>) {
    return Json(value);
  } else if constexpr (requires { typename T::value_type; value.has_value(); *value; }) {
    return value ? value_json<Json>(*value) : Json(nullptr);
  } else if constexpr (requires { typename T::value_type; value.begin(); }) {
    Json list = Json::array();
    for (const auto& item : value) list.push_back(value_json<Json>(item));
    return list;
  } else {
    static_assert(!sizeof(T), "a record field of a type records do not write");
  }
}

}  // namespace detail

// The record as a JSON object (fields in declaration order), or a field value as JSON.
template <typename Json, typename T>
Json to_json(const T& value) {
  if constexpr (Record<T>) {
    Json out = Json::object();
    for_each_field<T>([&](const auto& f) { out[std::string(f.name)] = detail::value_json<Json>(value.*f.member); });
    return out;
  } else {
    return detail::value_json<Json>(value);
  }
}

}  // namespace zentil::record
