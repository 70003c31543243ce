#pragma once

// The language the page shows, as the page keeps it in its global store file: for native texts
// shown when the page cannot be asked (its process died).

#include <filesystem>
#include <string>

namespace zentil::app {

// The page's store file beside the application's other stores, and its key for the language.
inline constexpr const char* kPageGlobalStore = "agentry.global.dat";
inline constexpr const char* kPageLanguageKey = "language";

// The stored locale ("zh", "en", …), or the empty text when none is stored or the file does not
// read. The value is the page's own text: `{"locale":"zh"}`, `"zh"` or a bare `zh`.
std::string stored_page_locale(const std::filesystem::path& app_data);

}  // namespace zentil::app
