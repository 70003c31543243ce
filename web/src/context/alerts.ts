import { playSound, soundSrc } from "../ui/sounds"
import type { ToastOptions } from "../ui/toast"
import type { ServerEvent, SessionInfo } from "./notification"

// Permission and question alerts of the application frame: a sound, a desktop
// notification and a persistent toast, at most one per session every 5 s.

export const ALERT_INTERVAL_MS = 5000

export interface AlertDeps {
  t: (key: string, params?: Record<string, string | number>) => string | undefined
  sounds: { permissions: () => string }
  notifications: { agent: () => boolean; permissions: () => boolean }
  notify: (title: string, body?: string, href?: string) => Promise<void>
  showToast: (options: ToastOptions) => number
  dismissToast: (id: number) => void
  findSession: (directory: string, sessionID: string) => SessionInfo | undefined
  /** The session the user looks at, when any. */
  viewing: () => { directory?: string; session?: string }
  navigate: (href: string) => void
  sessionPath: (directory: string, sessionID: string) => string
  /** True when auto-accept answers this permission by itself. */
  autoAccepted?: (directory: string, event: ServerEvent) => boolean
  now?: () => number
  play?: (src: string | undefined) => unknown
}

export function createAlerts(deps: AlertDeps) {
  const state = new Map<string, { toast?: number; last: number }>()
  const now = deps.now ?? Date.now
  const play = deps.play ?? playSound

  const handle = (directory: string, event: ServerEvent) => {
    const permission = event.type === "permission.asked"
    if (!permission && event.type !== "question.asked") return
    const sessionID = String(event.properties?.sessionID ?? "")
    if (!sessionID) return
    if (permission && deps.autoAccepted?.(directory, event)) return

    const session = deps.findSession(directory, sessionID)
    const sessionTitle = session?.title || deps.t("command.session.new") || ""
    const projectName = directory.split(/[/\\]/).filter(Boolean).pop() ?? directory
    const title = deps.t(permission ? "notification.permission.title" : "notification.question.title") ?? ""
    const description =
      deps.t(permission ? "notification.permission.description" : "notification.question.description", { sessionTitle, projectName }) ?? ""

    const key = `${directory}:${sessionID}`
    const entry = state.get(key) ?? { last: -Infinity }
    if (now() - entry.last < ALERT_INTERVAL_MS) return
    entry.last = now()
    state.set(key, entry)

    const href = deps.sessionPath(directory, sessionID)
    if (permission) {
      play(soundSrc(deps.sounds.permissions()))
      if (deps.notifications.permissions()) void deps.notify(title, description, href)
    } else if (deps.notifications.agent()) {
      void deps.notify(title, description, href)
    }

    const viewing = deps.viewing()
    const looking =
      viewing.directory === directory && (viewing.session === sessionID || (!!session?.parentID && viewing.session === session.parentID))
    if (looking) return
    if (entry.toast !== undefined) deps.dismissToast(entry.toast)
    entry.toast = deps.showToast({
      icon: permission ? "checklist" : "bubble-5",
      title,
      description,
      persistent: true,
      actions: [
        { label: deps.t("notification.action.goToSession") ?? "", onClick: () => deps.navigate(href) },
        { label: deps.t("common.dismiss") ?? "", onClick: "dismiss" },
      ],
    })
  }

  /** Opening a session dismisses its alerts and those of its child sessions. */
  const opened = (directory: string, sessionID: string) => {
    for (const [key, entry] of state) {
      const [dir, id] = [key.slice(0, key.lastIndexOf(":")), key.slice(key.lastIndexOf(":") + 1)]
      if (dir !== directory) continue
      if (id !== sessionID && deps.findSession(dir, id)?.parentID !== sessionID) continue
      if (entry.toast !== undefined) deps.dismissToast(entry.toast)
      state.delete(key)
    }
  }

  return { handle, opened }
}
