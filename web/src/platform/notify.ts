import { mainWindow, notification } from "./plugins"

// Desktop notifications: only when permitted and only while the main window
// is in the background. Every failure is swallowed.

export const NOTIFICATION_ICON = "/favicon-96x96-v3.png"

async function permitted(): Promise<boolean> {
  if (typeof Notification === "undefined") return false
  const current = Notification.permission
  if (current !== "default") return current === "granted"
  const granted = await notification.isPermissionGranted().catch(() => null)
  if (granted === true) return true
  const asked = await Promise.resolve(Notification.requestPermission()).catch(() => "denied" as const)
  return asked === "granted"
}

async function windowFocused(): Promise<boolean> {
  return mainWindow.isFocused().then(
    (focused) => !!focused,
    () => document.hasFocus(),
  )
}

export async function notify(title: string, body?: string, href?: string): Promise<void> {
  try {
    if (!(await permitted())) return
    if (await windowFocused()) return
    const shown = new Notification(title, { body: body ?? "", icon: NOTIFICATION_ICON })
    shown.onclick = () => {
      void mainWindow.show().catch(() => {})
      void mainWindow.unminimize().catch(() => {})
      void mainWindow.setFocus().catch(() => {})
      if (href) {
        history.pushState(null, "", href)
        window.dispatchEvent(new PopStateEvent("popstate"))
      }
      shown.close()
    }
  } catch {
    // notifications are best effort
  }
}
