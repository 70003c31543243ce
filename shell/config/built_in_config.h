#pragma once

// The application's built-in context: identity, the window entry "main", bundle, security and
// plugin settings, package information, the default window icon and the embedded page assets.
// Nothing of it is read from a file at run time.

#include "config/asset_table.h"
#include "framework/context.h"

namespace zentil::config {

inline constexpr const char* kIdentifier = "ai.zentil.desktop";
inline constexpr const char* kDeepLinkScheme = "zentil";

framework::AppConfig built_in_config();
framework::PackageInfo package_info();
// 16 x 16 RGBA, opaque apart from softened corners.
framework::Image default_window_icon();

// Assembles the whole context around `assets`, which it keeps for the life of the context.
framework::AppContext generated_context(const AssetTableData& assets);

}  // namespace zentil::config
