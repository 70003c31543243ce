// The notification plugin: desktop notifications through the system's notification service.

import { invoke, listen } from "./ipc"

export type NotificationOptions = { title: string; body?: string; icon?: string; extra?: Record<string, unknown> }

export const isPermissionGranted = () => invoke<boolean>("plugin:notification|is_permission_granted")
export const requestPermission = () =>
  invoke<"granted" | "denied" | "default">("plugin:notification|request_permission")
export const sendNotification = (options: NotificationOptions) => invoke<null>("plugin:notification|notify", { options })
// Called with the notification's `extra` when the user clicks it; the window has been brought forward.
export const onNotificationClick = (handler: (extra: Record<string, unknown>) => void) =>
  listen<Record<string, unknown>>("notification://click", (event) => handler(event.payload ?? {}))
