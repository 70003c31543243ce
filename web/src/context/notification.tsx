import { batch, onCleanup } from "solid-js"
import { createStore, produce } from "solid-js/store"
import { playSound, soundSrc } from "../ui/sounds"
import { useLanguage } from "./language"
import { persisted, Records } from "./persist"
import { usePlatform } from "./platform"
import { useSettings } from "./settings"
import { createSimpleContext } from "../ui/simple-context"
import type { EventPayload } from "../client/events"

export interface NotificationRecord {
  directory: string
  time: number
  viewed: boolean
  type: "turn-complete" | "error"
  session: string
  error?: unknown
}

export const MAX_AGE_MS = 30 * 24 * 60 * 60 * 1000
export const MAX_RECORDS = 500

/** Drops records older than 30 days and keeps the newest 500 of the rest. */
export function pruneNotifications(list: NotificationRecord[], now = Date.now()): NotificationRecord[] {
  return list
    .filter((r) => r && typeof r.time === "number" && now - r.time <= MAX_AGE_MS)
    .sort((a, b) => a.time - b.time)
    .slice(-MAX_RECORDS)
}

export interface SessionInfo {
  id: string
  title?: string
  parentID?: string
}

export type ServerEvent = EventPayload

/**
 * What the notification context needs from the rest of the page: the global
 * event stream (directory, event), a lookup of sessions already in the sync
 * store, and the directory and session the route shows.
 */
export interface NotificationSources {
  subscribe?: (handler: (directory: string, event: ServerEvent) => void) => () => void
  findSession?: (directory: string, sessionID: string) => SessionInfo | undefined
  current?: () => { directory?: string; session?: string }
}

export function encodeDirectory(directory: string): string {
  let binary = ""
  for (const byte of new TextEncoder().encode(directory)) binary += String.fromCharCode(byte)
  return btoa(binary).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "")
}

export function createNotification(props: NotificationSources = {}) {
  const settings = useSettings()
  const platform = usePlatform()
  const language = useLanguage()
  const [store, setStore, init, ready] = persisted(
    Records.notification(),
    createStore<{ list: NotificationRecord[] }>({ list: [] }),
  )
  void Promise.resolve(init).then(() => setStore("list", (list) => pruneNotifications(Array.isArray(list) ? list : [])))

  const append = (record: NotificationRecord) =>
    setStore("list", (list) => pruneNotifications([...(Array.isArray(list) ? list : []), record]))

  const handle = (directory: string, event: ServerEvent) => {
    if (event.type !== "session.idle" && event.type !== "session.error") return
    const sessionID = event.properties?.sessionID
    const session = sessionID ? props.findSession?.(directory, sessionID) : undefined
    if (session?.parentID) return
    const current = props.current?.() ?? {}
    const sessionPath = sessionID ? `/${encodeDirectory(directory)}/session/${sessionID}` : `/${encodeDirectory(directory)}`

    if (event.type === "session.idle") {
      if (!sessionID) return
      playSound(soundSrc(settings.sounds.agent()))
      append({
        directory,
        time: Date.now(),
        viewed: current.directory === directory && current.session === sessionID,
        type: "turn-complete",
        session: sessionID,
      })
      if (settings.notifications.agent()) {
        void platform.notify(language.t("notification.session.responseReady.title") ?? "", session?.title || sessionID, sessionPath)
      }
      return
    }

    const error = event.properties?.error
    playSound(soundSrc(settings.sounds.errors()))
    append({ directory, time: Date.now(), viewed: false, type: "error", session: sessionID ?? "global", error })
    if (settings.notifications.errors()) {
      const body =
        session?.title || (typeof error === "string" ? error : language.t("notification.session.error.fallbackDescription") ?? "")
      void platform.notify(language.t("notification.session.error.title") ?? "", body, sessionPath)
    }
  }

  if (props.subscribe) onCleanup(props.subscribe(handle))

  const view = (match: (r: NotificationRecord, key: string) => boolean) => ({
    all: (key: string) => store.list.filter((r) => match(r, key)),
    unseen: (key: string) => store.list.filter((r) => match(r, key) && !r.viewed),
    markViewed: (key: string) =>
      batch(() =>
        setStore(
          "list",
          produce((list) => {
            for (const r of list) if (match(r, key)) r.viewed = true
          }),
        ),
      ),
  })

  return {
    ready,
    handle,
    session: view((r, id) => r.session === id),
    project: view((r, dir) => r.directory === dir),
  }
}

export type NotificationContext = ReturnType<typeof createNotification>

export const { provider: NotificationProvider, use: useNotification } = createSimpleContext({
  name: "Notification",
  init: (props: NotificationSources) => createNotification(props),
})
