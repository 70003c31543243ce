import { createEffect } from "solid-js"
import { createStore, produce } from "solid-js/store"
import { applyMonoFont } from "../theme/themes"
import { persisted, Records } from "./persist"
import { createSimpleContext } from "../ui/simple-context"

export interface SettingsRecord {
  general: { autoSave: boolean; releaseNotes: boolean }
  updates: { startup: boolean }
  appearance: { fontSize: number; font: string }
  keybinds: Record<string, string>
  permissions: { autoApprove: boolean }
  notifications: { agent: boolean; permissions: boolean; errors: boolean }
  sounds: { agent: string; permissions: string; errors: string }
}

export const DEFAULT_SETTINGS: SettingsRecord = {
  general: { autoSave: true, releaseNotes: true },
  updates: { startup: true },
  appearance: { fontSize: 14, font: "ibm-plex-mono" },
  keybinds: {},
  permissions: { autoApprove: false },
  notifications: { agent: true, permissions: true, errors: false },
  sounds: { agent: "staplebops-01", permissions: "staplebops-02", errors: "nope-03" },
}

export const SETTINGS_KEY = "settings.v3"

const UNSAFE_KEYS = new Set(["__proto__", "constructor", "prototype"])

export function createSettings() {
  const [store, setStore, , ready] = persisted(Records.settings(), createStore<SettingsRecord>(structuredClone(DEFAULT_SETTINGS)))

  // every getter falls back to the default when the stored record lacks the field
  const get = <G extends keyof SettingsRecord, F extends keyof SettingsRecord[G]>(group: G, field: F) => () =>
    (store[group]?.[field] ?? DEFAULT_SETTINGS[group][field]) as SettingsRecord[G][F]
  const set = <G extends keyof SettingsRecord, F extends keyof SettingsRecord[G]>(group: G, field: F) => (value: SettingsRecord[G][F]) =>
    (setStore as (g: G, f: F, v: SettingsRecord[G][F]) => void)(group, field, value)

  const font = get("appearance", "font")
  createEffect(() => applyMonoFont(font()))

  return {
    ready,
    current: store,
    general: {
      autoSave: get("general", "autoSave"),
      setAutoSave: set("general", "autoSave"),
      releaseNotes: get("general", "releaseNotes"),
      setReleaseNotes: set("general", "releaseNotes"),
    },
    updates: { startup: get("updates", "startup"), setStartup: set("updates", "startup") },
    appearance: {
      fontSize: get("appearance", "fontSize"),
      setFontSize: set("appearance", "fontSize"),
      font,
      setFont: set("appearance", "font"),
    },
    permissions: { autoApprove: get("permissions", "autoApprove"), setAutoApprove: set("permissions", "autoApprove") },
    notifications: {
      agent: get("notifications", "agent"),
      setAgent: set("notifications", "agent"),
      permissions: get("notifications", "permissions"),
      setPermissions: set("notifications", "permissions"),
      errors: get("notifications", "errors"),
      setErrors: set("notifications", "errors"),
    },
    sounds: {
      agent: get("sounds", "agent"),
      setAgent: set("sounds", "agent"),
      permissions: get("sounds", "permissions"),
      setPermissions: set("sounds", "permissions"),
      errors: get("sounds", "errors"),
      setErrors: set("sounds", "errors"),
    },
    keybinds: {
      get: (action: string): string | undefined => {
        // read through the store so the lookup is tracked; inherited members are not texts
        const value = store.keybinds?.[action]
        return typeof value === "string" && Object.hasOwn(store.keybinds, action) ? value : undefined
      },
      set(action: string, keybind: string) {
        if (UNSAFE_KEYS.has(action)) return
        setStore("keybinds", action, keybind)
      },
      reset(action: string) {
        if (!Object.hasOwn(store.keybinds ?? {}, action)) return
        setStore(
          "keybinds",
          produce((map) => {
            delete map[action]
          }),
        )
      },
      resetAll() {
        setStore(
          "keybinds",
          produce((map) => {
            for (const key of Object.keys(map)) delete map[key]
          }),
        )
      },
    },
  }
}

export type SettingsContext = ReturnType<typeof createSettings>

export const { provider: SettingsProvider, use: useSettings } = createSimpleContext({
  name: "Settings",
  init: createSettings,
})
