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
// field a nested object. `record::from_json` reads one the page sent: an optional field may be
// absent or null, every other must be there with its type; unknown keys are ignored. A record
// the page sends declares `static constexpr bool record_from_page = true`, so its optional fields
// are described as ones the page may leave out.
//
// An enumeration is written and read by name once `Choices<E>` names its values (in order):
//   template <> struct record::Choices<MessageKind> {
//     static constexpr std::string_view type_name = "MessageKind";
//     static constexpr std::array<std::string_view, 3> names = {"info", "warning", "error"};
//   };

#include <nlohmann/json.hpp>

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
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

template <typename E>
struct Choices;

template <typename E>
concept Choice = std::is_enum_v<E> && requires {
  Choices<E>::type_name;
  Choices<E>::names;
};

template <Record T>
constexpr bool from_page() {
  if constexpr (requires { T::record_from_page; })
    return T::record_from_page;
  else
    return false;
}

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
  } else if constexpr (Choice<T>) {
    return Json(std::string(Choices<T>::names[static_cast<std::size_t>(value)]));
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

template <typename T>
std::expected<T, std::string> from_json(const nlohmann::json& value);

namespace detail {

template <typename T>
std::expected<T, std::string> read_value(const nlohmann::json& v, std::string_view name) {
  const auto wrong = [&](std::string_view expected) {
    return std::unexpected("invalid type for `" + std::string(name) + "`: expected " + std::string(expected));
  };
  if constexpr (Record<T>) {
    auto r = from_json<T>(v);
    if (!r) return std::unexpected(r.error());
    return r;
  } else if constexpr (Choice<T>) {
    if (v.is_string()) {
      const auto& names = Choices<T>::names;
      for (std::size_t i = 0; i < names.size(); ++i)
        if (v.get_ref<const std::string&>() == names[i]) return static_cast<T>(i);
    }
    std::string listed;
    for (auto n : Choices<T>::names) listed += (listed.empty() ? "\"" : ", \"") + std::string(n) + "\"";
    return wrong("one of " + listed);
  } else if constexpr (std::same_as<T, bool>) {
    if (!v.is_boolean()) return wrong("a boolean");
    return v.get<bool>();
  } else if constexpr (std::same_as<T, std::string>) {
    if (!v.is_string()) return wrong("a string");
    return v.get<std::string>();
  } else if constexpr (std::integral<T>) {
    if (!v.is_number_integer()) return wrong("an integer");
    return v.get<T>();
  } else if constexpr (requires { typename T::value_type; std::declval<T&>().has_value(); }) {
    if (v.is_null()) return T();
    auto inner = read_value<typename T::value_type>(v, name);
    if (!inner) return std::unexpected(inner.error());
    return T(std::move(*inner));
  } else if constexpr (requires { typename T::value_type; std::declval<T&>().push_back(std::declval<typename T::value_type>()); }) {
    if (!v.is_array()) return wrong("a list");
    T out;
    for (const auto& item : v) {
      auto inner = read_value<typename T::value_type>(item, name);
      if (!inner) return std::unexpected(inner.error());
      out.push_back(std::move(*inner));
    }
    return out;
  } else {
    static_assert(!sizeof(T), "a record field of a type records do not read");
  }
}

}  // namespace detail

// Reads a record from a JSON object; the error names the first field that does not fit.
template <typename T>
std::expected<T, std::string> from_json(const nlohmann::json& value) {
  static_assert(Record<T>);
  if (!value.is_object()) return std::unexpected("invalid type: expected an object");
  T out{};
  std::string error;
  for_each_field<T>([&](const auto& f) {
    if (!error.empty()) return;
    using Value = typename std::remove_cvref_t<decltype(f)>::value_type;
    const std::string key(f.name);
    const auto it = value.find(key);
    const bool absent = it == value.end() || it->is_null();
    if (absent) {
      if constexpr (!requires(Value& x) { x.has_value(); }) error = "missing field `" + key + "`";
      return;
    }
    auto read = detail::read_value<Value>(*it, key);
    if (!read) error = std::move(read.error());
    else out.*f.member = std::move(*read);
  });
  if (!error.empty()) return std::unexpected(std::move(error));
  return out;
}

}  // namespace zentil::record
