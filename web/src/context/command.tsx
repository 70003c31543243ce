import { createEffect, createMemo, createSignal, onCleanup, untrack, type Accessor } from "solid-js"
import { createStore } from "solid-js/store"
import { actionId, formatKeybind, keybindSignature, parseKeybind, shiftedCodeSignature, signatureFromEvent } from "../ui/keybind"
import { useDialog } from "../ui/dialog-stack"
import { useLanguage } from "./language"
import { persisted, Records } from "./persist"
import { useSettings } from "./settings"
import { createSimpleContext } from "../ui/simple-context"

export type CommandSource = "keybind" | "palette" | (string & {})

export interface CommandOption {
  id: string
  title: string
  description?: string
  category?: string
  keybind?: string
  slash?: string
  suggested?: boolean
  disabled?: boolean
  onSelect?: (source: CommandSource) => void
}

export interface CatalogEntry {
  title: string
  description?: string
  category?: string
  keybind?: string
  slash?: string
}

export interface UsageEntry {
  count: number
  lastUsed: number
}

export const PALETTE_ID = "command.palette"
export const PALETTE_KEYBIND = "mod+shift+p"

const UNSAFE_KEYS = new Set(["__proto__", "constructor", "prototype"])

/** Keybind in force: the user's override, else the command's own; "none" or empty gives none. */
export function effectiveKeybind(own: string | undefined, override: string | undefined): string | undefined {
  const chosen = override !== undefined ? override : own
  if (!chosen || chosen.trim().toLowerCase() === "none") return undefined
  return chosen
}

/** First registration wins for an id; suggested commands are repeated at the front. */
export function buildOptions(lists: CommandOption[][], suggestedCategory: string): CommandOption[] {
  const seen = new Set<string>()
  const all: CommandOption[] = []
  for (const list of lists) {
    for (const cmd of list) {
      if (seen.has(cmd.id)) continue
      seen.add(cmd.id)
      all.push(cmd)
    }
  }
  const suggested = all
    .filter((c) => c.suggested && !c.disabled)
    .map((c) => ({ ...c, id: `suggested.${c.id}`, category: suggestedCategory }))
  return [...suggested, ...all]
}

export function buildKeyMap(options: CommandOption[], override: (action: string) => string | undefined): Map<string, CommandOption> {
  const map = new Map<string, CommandOption>()
  for (const option of options) {
    if (option.id.startsWith("suggested.") || option.disabled) continue
    const keybind = effectiveKeybind(option.keybind, override(option.id))
    for (const kb of parseKeybind(keybind)) {
      if (!kb.key) continue
      const sig = keybindSignature(kb)
      if (!map.has(sig)) map.set(sig, option)
    }
  }
  return map
}

export function frequent(usage: Record<string, UsageEntry>, limit = 5): string[] {
  return Object.entries(usage)
    .filter(([, u]) => (u?.count ?? 0) > 0)
    .sort((a, b) => b[1].count - a[1].count)
    .slice(0, limit)
    .map(([id]) => id)
}

export function createCommand() {
  const dialog = useDialog()
  const settings = useSettings()
  const language = useLanguage()

  const [registrations, setRegistrations] = createSignal<Accessor<CommandOption[]>[]>([])
  const [suspended, setSuspended] = createSignal(0)
  const [catalog, setCatalog, , catalogReady] = persisted(
    Records.commandCatalog(),
    createStore<Record<string, CatalogEntry>>({}),
  )
  const [usage, setUsage, , usageReady] = persisted(Records.commandUsage(), createStore<Record<string, UsageEntry>>({}))

  const override = (action: string) => settings.keybinds.get(actionId(action))

  const options = createMemo(() =>
    buildOptions(
      registrations().map((r) => r()),
      language.t("command.category.suggested") ?? "Suggested",
    ),
  )
  const keyMap = createMemo(() => buildKeyMap(options(), override))
  const paletteSignatures = createMemo(
    () => new Set(parseKeybind(effectiveKeybind(PALETTE_KEYBIND, override(PALETTE_ID))).filter((k) => k.key).map(keybindSignature)),
  )

  createEffect(() => {
    const list = options().filter((o) => !o.id.startsWith("suggested."))
    if (!catalogReady()) return
    // One write with what changed: each write stores the whole catalog again.
    const changed: Record<string, CatalogEntry> = {}
    for (const o of list) {
      const id = actionId(o.id)
      if (UNSAFE_KEYS.has(id)) continue
      const entry = { title: o.title, description: o.description, category: o.category, keybind: o.keybind, slash: o.slash }
      const held = untrack(() => catalog[id])
      if (!held || (Object.keys(entry) as (keyof typeof entry)[]).some((k) => held[k] !== entry[k])) changed[id] = entry
    }
    if (Object.keys(changed).length > 0) setCatalog(changed)
  })

  const trigger = (id: string, source: CommandSource = "palette") => {
    const option = options().find((o) => o.id === id || o.id === `suggested.${id}`)
    if (!option) return
    const action = actionId(option.id)
    if (!UNSAFE_KEYS.has(action)) setUsage(action, { count: (usage[action]?.count ?? 0) + 1, lastUsed: Date.now() })
    option.onSelect?.(source)
  }

  const onKeyDown = (event: KeyboardEvent) => {
    if (suspended() > 0 || dialog.active()) return
    const sig = signatureFromEvent(event)
    if (paletteSignatures().has(sig)) {
      event.preventDefault()
      trigger("file.open", "palette")
      return
    }
    const fallback = shiftedCodeSignature(event)
    const option = keyMap().get(sig) ?? (fallback ? keyMap().get(fallback) : undefined)
    if (!option) return
    event.preventDefault()
    option.onSelect?.("keybind")
  }
  document.addEventListener("keydown", onKeyDown)
  onCleanup(() => document.removeEventListener("keydown", onKeyDown))

  return {
    ready: () => catalogReady() && usageReady(),
    register(producer: () => CommandOption[]) {
      setRegistrations((list) => [producer, ...list])
      onCleanup(() => setRegistrations((list) => list.filter((p) => p !== producer)))
    },
    trigger,
    keybind(id: string): string {
      if (id === PALETTE_ID) return formatKeybind(effectiveKeybind(PALETTE_KEYBIND, override(PALETTE_ID)))
      const option = options().find((o) => o.id === id)
      const own = option ? option.keybind : catalog[actionId(id)]?.keybind
      return formatKeybind(effectiveKeybind(own, override(id)))
    },
    show: () => trigger("file.open", "palette"),
    keybinds(enabled: boolean) {
      setSuspended((n) => (enabled ? Math.max(0, n - 1) : n + 1))
    },
    suspended: () => suspended() > 0,
    catalog: () => Object.entries(catalog).map(([id, entry]) => ({ id, ...entry })),
    options,
    frequentCommands: () => frequent(usage),
    formatKeybind,
    signatureFromEvent,
    parseKeybind,
    actionId,
  }
}

export type CommandContext = ReturnType<typeof createCommand>

export const { provider: CommandProvider, use: useCommand } = createSimpleContext({
  name: "Command",
  init: createCommand,
})
