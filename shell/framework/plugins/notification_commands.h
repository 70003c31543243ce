#pragma once

// "plugin:notification|…": is_permission_granted, request_permission and permission_state follow
// whether the desktop's notification service answers; notify/show ({options: {title, body}})
// shows one; a click brings the main window forward and sends "notification://click" to the
// pages with the notification's `extra` object.

#include "framework/app.h"
#include "framework/notifier.h"

#include <memory>

namespace zentil::framework::plugins {

inline constexpr const char* kNotificationClickEvent = "notification://click";

void register_notification_commands(const AppHandle& app, std::shared_ptr<Notifier> notifier);

}  // namespace zentil::framework::plugins
