#pragma once

// "plugin:webview|set_webview_zoom" ({value}): the page's zoom factor, kept between 0.2 and 10.

#include "framework/app.h"

namespace zentil::framework::plugins {

inline constexpr double kMinZoom = 0.2;
inline constexpr double kMaxZoom = 10.0;

void register_webview_commands(const AppHandle& app);

}  // namespace zentil::framework::plugins
