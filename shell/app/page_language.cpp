/*
 * Reads the page's language from its store file, giving an empty text instead of throwing on
 * malformed JSON.
 */
#include "app/page_language.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

namespace zentil::app {

std::string stored_page_locale(const std::filesystem::path& app_data) {
  std::ifstream in(app_data / kPageGlobalStore, std::ios::binary);
  if (!in) return {};
  std::stringstream text;
  text << in.rdbuf();
  const auto store = nlohmann::json::parse(text.str(), nullptr, false);
  if (!store.is_object()) return {};
  const auto found = store.find(kPageLanguageKey);
  if (found == store.end() || !found->is_string()) return {};
  const auto& raw = found->get_ref<const std::string&>();
  // The stored string is itself JSON text, hence a second parse: a bare `zh` is no JSON and
  // returns as is, while `12` parses as a number and gives the empty text.
  const auto value = nlohmann::json::parse(raw, nullptr, false);
  if (value.is_discarded()) return raw;
  if (value.is_string()) return value.get<std::string>();
  if (value.is_object() && value.contains("locale") && value["locale"].is_string()) return value["locale"].get<std::string>();
  return {};
}

}  // namespace zentil::app
