// The notification plugin: desktop notifications through the system's notification service.

import { invoke } from "./invoke"
import { listen } from "./ipc"

import type { NotificationOptions } from "./plugin-commands"

export type { NotificationOptions } from "./plugin-commands"

export const isPermissionGranted = () => invoke("plugin:notification|is_permission_granted")
export const requestPermission = () =>
  invoke("plugin:notification|request_permission")
export const sendNotification = (options: NotificationOptions) => invoke("plugin:notification|notify", { options })
// Called with the notification's `extra` when the user clicks it; the window has been brought forward.
export const onNotificationClick = (handler: (extra: Record<string, unknown>) => void) =>
  listen<Record<string, unknown>>("notification://click", (event) => handler(event.payload ?? {}))
