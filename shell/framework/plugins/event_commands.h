#pragma once

// "plugin:event|…": listen ({event, handler}) answers the handler's id, unlisten drops it, emit
// ({event, payload}) sends the event to the pages of every window (listeners there included),
// emit_to ({target, event, payload}) to the pages of one window.

#include "framework/app.h"

#include <string>

namespace zentil::framework::plugins {

// The script that hands an event to a page's listeners.
std::string event_dispatch_script(const std::string& event, const nlohmann::json& payload);

void register_event_commands(const AppHandle& app);

}  // namespace zentil::framework::plugins
