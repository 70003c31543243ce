// What the server's sessions do, told to the user wherever the page is: a finished turn or an
// error (the notification records, sound and desktop notification), a permission or question
// waiting (sound, desktop notification and a toast leading to the session).
import { useLocation, useNavigate } from "@solidjs/router"
import { createEffect, onCleanup, type JSX } from "solid-js"
import { createAlerts } from "../context/alerts"
import { useGlobalSDK } from "../context/global-sdk"
import { useGlobalSync } from "../context/global-sync"
import { useLanguage } from "../context/language"
import { NotificationProvider, type ServerEvent } from "../context/notification"
import { usePlatform } from "../context/platform"
import { decode64, directoryPath } from "../context/routes-directory"
import { useSettings } from "../context/settings"
import type { PermissionRequest } from "../client/types"
import { autoAnswers } from "../features/session/use-auto-accept"
import { dismissToast, showToast } from "../ui/toast"

/** The project and session a page address shows. */
export function shownSession(pathname: string): { directory?: string; session?: string } {
  const [, dir, kind, id] = pathname.split("/")
  const directory = decode64(dir || undefined)
  if (!directory) return {}
  return { directory, session: kind === "session" && id ? decodeURIComponent(id) : undefined }
}

function useSessionLookup() {
  const sync = useGlobalSync()
  return (directory: string, sessionID: string) => sync.child(directory, { bootstrap: false })[0].session.find((s) => s.id === sessionID)
}

function Alerts() {
  const sdk = useGlobalSDK()
  const settings = useSettings()
  const language = useLanguage()
  const platform = usePlatform()
  const location = useLocation()
  const navigate = useNavigate()
  const viewing = () => shownSession(location.pathname)
  const alerts = createAlerts({
    t: (key, params) => language.t(key, params),
    sounds: { permissions: () => settings.sounds.permissions() },
    notifications: { agent: () => settings.notifications.agent(), permissions: () => settings.notifications.permissions() },
    notify: (title, body, href) => platform.notify(title, body, href),
    showToast,
    dismissToast,
    findSession: useSessionLookup(),
    viewing,
    navigate: (href) => navigate(href),
    sessionPath: (directory, sessionID) => directoryPath(directory, sessionID),
    autoAccepted: (directory, event) => autoAnswers(event.properties as unknown as PermissionRequest, directory),
  })
  onCleanup(sdk.event.listen((directory, event) => alerts.handle(directory, event as ServerEvent)))
  createEffect(() => {
    const { directory, session } = viewing()
    if (directory && session) alerts.opened(directory, session)
  })
  return null
}

export function SessionAlerts(props: { children: JSX.Element }) {
  const sdk = useGlobalSDK()
  const location = useLocation()
  const findSession = useSessionLookup()
  const subscribe = (handler: (directory: string, event: ServerEvent) => void) =>
    sdk.event.listen((directory, event) => handler(directory, event as ServerEvent))
  const current = () => shownSession(location.pathname)
  return (
    <NotificationProvider subscribe={subscribe} findSession={findSession} current={current}>
      <Alerts />
      {props.children}
    </NotificationProvider>
  )
}
