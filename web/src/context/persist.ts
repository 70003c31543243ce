import { makePersisted } from "@solid-primitives/storage"
import { createSignal, type Accessor } from "solid-js"
import type { SetStoreFunction } from "solid-js/store"
import { DEFAULT_FILE, storage as platformStorage, type PlatformStorage } from "../platform/storage"

// Records that outlive a restart: a reactive store bound to one key of a
// store file, filled with defaults, migrated and moved from older keys.

export const GLOBAL_FILE = "agentry.global.dat"

export interface PersistTarget {
  storage: string
  key: string
  legacy?: string[]
  migrate?: (value: unknown) => unknown
}

/** 32-bit FNV-1a over UTF-16 code units, in base 36; nothing for empty text. */
export function checksum(text: string | undefined | null): string | undefined {
  if (!text) return undefined
  let hash = 2166136261
  for (let i = 0; i < text.length; i++) {
    hash ^= text.charCodeAt(i)
    hash = Math.imul(hash, 16777619) >>> 0
  }
  return hash.toString(36)
}

export function workspaceStorage(directory: string): string {
  const head = directory ? directory.slice(0, 12) : "workspace"
  return `agentry.workspace.${head}.${checksum(directory) ?? "0"}.dat`
}

export const Persist = {
  global: (key: string, legacy?: string[]): PersistTarget => ({ storage: GLOBAL_FILE, key, legacy }),
  workspace: (directory: string, key: string, legacy?: string[]): PersistTarget => ({
    storage: workspaceStorage(directory),
    key: `workspace:${key}`,
    legacy,
  }),
  session: (directory: string, session: string, key: string, legacy?: string[]): PersistTarget => ({
    storage: workspaceStorage(directory),
    key: `session:${session}:${key}`,
    legacy,
  }),
  scoped: (directory: string, session: string | undefined, key: string, legacy?: string[]): PersistTarget =>
    session ? Persist.session(directory, session, key, legacy) : Persist.workspace(directory, key, legacy),
}

export type TargetInput = PersistTarget | string

function resolve(target: TargetInput): PersistTarget {
  return typeof target === "string" ? { storage: DEFAULT_FILE, key: target } : target
}

const UNSAFE_KEYS = new Set(["__proto__", "constructor", "prototype"])

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value)
}

/** Stored value laid over the defaults; keys that could reach a prototype are skipped. */
export function merge(defaults: unknown, stored: unknown): unknown {
  if (stored === undefined) return defaults
  if (stored === null) return null
  if (Array.isArray(defaults)) return Array.isArray(stored) ? stored : defaults
  if (isRecord(defaults)) {
    if (!isRecord(stored)) return defaults
    const out: Record<string, unknown> = { ...defaults }
    for (const key of Object.keys(stored)) {
      if (UNSAFE_KEYS.has(key)) continue
      out[key] = Object.hasOwn(defaults, key) ? merge(defaults[key], stored[key]) : stored[key]
    }
    return out
  }
  return stored
}

function parse(text: string): { ok: true; value: unknown } | { ok: false } {
  try {
    return { ok: true, value: JSON.parse(text) }
  } catch {
    return { ok: false }
  }
}

type StorageOf = (name?: string) => PlatformStorage

/**
 * Reads a key the way `persisted` does: migrate, merge over the defaults,
 * write back when the merged text differs, and move older keys out of the
 * default file. Text that is not JSON comes back unchanged.
 */
export async function readPersisted(
  target: PersistTarget,
  defaults: unknown,
  storageOf: StorageOf = platformStorage,
): Promise<string | null> {
  const primary = storageOf(target.storage)
  const legacyStore = storageOf(DEFAULT_FILE)

  const settle = async (raw: string): Promise<string> => {
    const parsed = parse(raw)
    if (!parsed.ok) {
      console.warn(`Stored value of "${target.key}" is not JSON; using defaults`)
      return raw
    }
    const migrated = target.migrate ? target.migrate(parsed.value) : parsed.value
    const text = JSON.stringify(merge(defaults, migrated))
    if (text !== raw) await primary.setItem(target.key, text)
    return text
  }

  const stored = await primary.getItem(target.key)
  if (stored !== null) return settle(stored)

  for (const old of target.legacy ?? []) {
    const value = await legacyStore.getItem(old)
    if (value === null) continue
    await primary.setItem(target.key, value)
    await legacyStore.removeItem(old)
    return settle(value)
  }
  return null
}

export type Persisted<T> = [get: T, set: SetStoreFunction<T>, init: Promise<string | null> | string | null, ready: Accessor<boolean>]

export function persisted<T extends object>(
  input: TargetInput,
  store: [T, SetStoreFunction<T>],
  storageOf: StorageOf = platformStorage,
): Persisted<T> {
  const target = resolve(input)
  const defaults: unknown = JSON.parse(JSON.stringify(store[0]))
  const primary = storageOf(target.storage)
  const [ready, setReady] = createSignal(false)

  const adapter = {
    getItem: (key: string) =>
      readPersisted({ ...target, key }, defaults, storageOf).catch((err) => {
        console.warn(`Could not read "${key}", using defaults:`, err)
        return null
      }),
    // `serialize` below hands over the store itself: its text is made when the window's flush
    // writes it, once, rather than on every change (a prompt with an image attached is large).
    setItem: (key: string, value: unknown) => primary.setItemLater(key, () => JSON.stringify(value)),
    removeItem: (key: string) => void primary.removeItem(key),
  }

  const bound = makePersisted(store as never, { name: target.key, storage: adapter as never, serialize: ((value: T) => value) as never })
  const init = bound[2] as Promise<string | null> | string | null
  Promise.resolve(init).finally(() => setReady(true))
  return [bound[0] as T, bound[1] as SetStoreFunction<T>, init, ready]
}

export async function removePersisted(input: TargetInput, storageOf: StorageOf = platformStorage) {
  const target = resolve(input)
  await storageOf(target.storage).removeItem(target.key)
}

/** The application's records and the older keys their values move from. */
export const Records = {
  server: () => Persist.global("server", ["server.v3"]),
  language: () => Persist.global("language", ["language.v1"]),
  layout: (migrate?: (value: unknown) => unknown) => ({ ...Persist.global("layout", ["layout.v6"]), migrate }),
  layoutPage: () => Persist.global("layout.page", ["layout.page.v1"]),
  globalSyncProject: () => Persist.global("globalSync.project", ["globalSync.project.v1"]),
  permission: () => Persist.global("permission", ["permission.v3"]),
  notification: () => Persist.global("notification", ["notification.v1"]),
  model: () => Persist.global("model", ["model.v1"]),
  commandCatalog: () => Persist.global("command.catalog.v1"),
  commandUsage: () => Persist.global("command-usage.v1"),
  onboarding: () => Persist.global("onboarding", ["onboarding.v1"]),
  promptHistory: () => Persist.global("prompt-history", ["prompt-history.v1"]),
  promptHistoryShell: () => Persist.global("prompt-history-shell", ["prompt-history-shell.v1"]),
  settings: () => "settings.v3",
  highlights: () => "highlights.v1",
  vcs: (directory: string) => Persist.workspace(directory, "vcs", ["vcs.v1"]),
  project: (directory: string) => Persist.workspace(directory, "project", ["project.v1"]),
  icon: (directory: string) => Persist.workspace(directory, "icon", ["icon.v1"]),
} as const
