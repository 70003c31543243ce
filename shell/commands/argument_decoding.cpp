/*
 * Pulls single named arguments out of a command's payload and gives every failure the same outer
 * wording. The take_ functions all go through member(), which tells three cases apart: an error
 * for a bytes payload, nullptr for an absent key, otherwise a pointer to the value. Each caller
 * then decides whether absence is an error and checks the JSON type before reading. Nothing is
 * converted: a number given for a text argument is refused.
 */
#include "argument_decoding.h"

#include "zentil/common/text.h"

namespace zentil::commands {
namespace {

std::string float_text(const nlohmann::json& value) {
  // dump() writes a large value as "1e+20"; erasing the one character after the "e" leaves "1e20".
  // Negative exponents such as "1e-07" hold no "e+" and pass through unchanged.
  std::string s = value.dump();
  // Exponents are written without a plus sign ("1e20").
  if (auto pos = s.find("e+"); pos != std::string::npos) s.erase(pos + 1, 1);
  return s;
}

std::string args_error(std::string_view command, std::string_view key, const std::string& reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + reason;
}

std::string missing(std::string_view command, std::string_view key) {
  return args_error(command, key,
                    "command " + std::string(command) + " missing required key " + std::string(key));
}

std::string bytes_payload(std::string_view command, std::string_view key) {
  return args_error(command, key,
                    "command " + std::string(command) + " expected a value for key " + std::string(key) +
                        " but the IPC call used a bytes payload");
}

std::string wrong_type(std::string_view command, std::string_view key, const nlohmann::json& found,
                       std::string_view expected) {
  return args_error(command, key,
                    "invalid type: " + describe_json_value(found) + ", expected " + std::string(expected));
}

// The member, nullptr when the payload is not an object or lacks it; an error for bytes.
std::expected<const nlohmann::json*, std::string> member(std::string_view command, std::string_view key,
                                                         const Payload& payload) {
  const auto* value = std::get_if<nlohmann::json>(&payload);
  if (value == nullptr) return std::unexpected(bytes_payload(command, key));
  // A payload that is JSON but not an object, such as an array, counts as lacking the key, so
  // required arguments report it as missing, not as a wrong type.
  if (!value->is_object()) return nullptr;
  auto it = value->find(key);
  if (it == value->end()) return nullptr;
  // The pointer refers into the caller's payload and is valid only while that payload lives
  // unchanged; the take_ functions copy the text out before they return.
  return &*it;
}

}  // namespace

std::string describe_json_value(const nlohmann::json& value) {
  using V = nlohmann::json::value_t;
  switch (value.type()) {
    case V::null: return "null";
    case V::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case V::number_integer:
    case V::number_unsigned: return "integer `" + value.dump() + "`";
    case V::number_float: return "floating point `" + float_text(value) + "`";
    case V::string: return "string " + text::debug_quote(value.get_ref<const std::string&>());
    case V::array: return "sequence";
    case V::object: return "map";
    // Reached for binary values, and also for a discarded value, since neither has a case above.
    default: return "byte array";
  }
}

std::expected<std::string, std::string> take_text(std::string_view command, std::string_view key,
                                                  const Payload& payload) {
  auto m = member(command, key, payload);
  if (!m) return std::unexpected(m.error());
  // An explicit null is not absent: it passes this test and fails the next one with "invalid type:
  // null, expected a string".
  if (*m == nullptr) return std::unexpected(missing(command, key));
  if (!(*m)->is_string()) return std::unexpected(wrong_type(command, key, **m, "a string"));
  return (*m)->get<std::string>();
}

std::expected<std::optional<std::string>, std::string> take_optional_text(std::string_view command,
                                                                          std::string_view key,
                                                                          const Payload& payload) {
  auto m = member(command, key, payload);
  if (!m) return std::unexpected(m.error());
  // Absent key, JSON null and a payload that is not an object all give an empty optional; only a
  // present value of another type is an error.
  if (*m == nullptr || (*m)->is_null()) return std::optional<std::string>{};
  if (!(*m)->is_string()) return std::unexpected(wrong_type(command, key, **m, "a string"));
  return std::optional<std::string>((*m)->get<std::string>());
}

std::expected<std::vector<std::string>, std::string> take_texts(std::string_view command,
                                                                std::string_view key,
                                                                const Payload& payload) {
  auto m = member(command, key, payload);
  if (!m) return std::unexpected(m.error());
  if (*m == nullptr) return std::unexpected(missing(command, key));
  if (!(*m)->is_array()) return std::unexpected(wrong_type(command, key, **m, "a sequence"));
  std::vector<std::string> out;
  for (const auto& item : **m) {
    // The error describes the offending item, not the array: ["a", 5] gives "invalid type: integer
    // `5`, expected a string", and the strings gathered so far are dropped.
    if (!item.is_string()) return std::unexpected(wrong_type(command, key, item, "a string"));
    out.push_back(item.get<std::string>());
  }
  return out;
}

std::string state_not_managed_text(std::string_view command) {
  return "state not managed for field `state` on command `" + std::string(command) +
         "`. You must register the state before using this command";
}

std::string command_not_found_text(std::string_view command) {
  return "Command " + std::string(command) + " not found";
}

}  // namespace zentil::commands
