// Items of the "@" and "/" lists and the text edits their choice makes.
import fuzzysort from "fuzzysort"
import type { Agent, Command } from "../../client/types"

export type MentionItem =
  | { kind: "agent"; name: string; display: string }
  | { kind: "file"; path: string; display: string; recent: boolean }

export type SlashItem = {
  id: string
  trigger: string
  title: string
  description?: string
  type: "custom" | "builtin"
  source?: string
  keybind?: string
}

export const LIST_LIMIT = 50

export function mentionItems(input: { agents: Agent[]; tabs: string[]; found: string[]; query: string }): MentionItem[] {
  const agents: MentionItem[] = input.agents
    .filter((a) => !a.hidden && a.mode !== "primary")
    .map((a) => ({ kind: "agent", name: a.name, display: `@${a.name}` }))
  const seen = new Set<string>()
  const recent: MentionItem[] = []
  for (const path of input.tabs) {
    if (seen.has(path)) continue
    seen.add(path)
    recent.push({ kind: "file", path, display: path, recent: true })
  }
  const files: MentionItem[] = input.found.filter((p) => !seen.has(p)).map((path) => ({ kind: "file", path, display: path, recent: false }))
  const rank = (i: MentionItem) => (i.kind === "agent" ? 0 : i.recent ? 1 : 2)
  const all = [...agents, ...recent, ...files]
  const filtered = input.query ? fuzzysort.go(input.query, all, { key: "display", limit: Infinity }).map((r) => r.obj) : all
  return filtered
    .map((item, i) => ({ item, i }))
    .sort((a, b) => rank(a.item) - rank(b.item) || a.i - b.i)
    .map(({ item }) => item)
    .slice(0, LIST_LIMIT)
}

export function slashItems(input: {
  commands: Command[]
  builtin: { id: string; title: string; description?: string; slash?: string; disabled?: boolean; keybind?: string }[]
  query: string
}): SlashItem[] {
  const custom: SlashItem[] = input.commands.map((c) => ({
    id: `custom.${c.name}`,
    trigger: c.name,
    title: c.name,
    description: c.description,
    type: "custom",
    source: c.source,
  }))
  const builtin: SlashItem[] = input.builtin
    .filter((c) => c.slash && !c.disabled && !c.id.startsWith("suggested."))
    .map((c) => ({ id: c.id, trigger: c.slash!, title: c.title, description: c.description, type: "builtin", keybind: c.keybind }))
  const all = [...custom, ...builtin]
  if (!input.query) return all
  return fuzzysort.go(input.query, all, { keys: ["trigger", "title", "description"], limit: Infinity }).map((r) => r.obj)
}

/** What the text before the caret asks for: a mention list, a command list or nothing. */
export function popoverFor(before: string): { kind: "at" | "slash"; query: string } | undefined {
  const at = /@(\S*)$/.exec(before)
  if (at) return { kind: "at", query: at[1] }
  const slash = /(^|\s)\/(\S*)$/.exec(before)
  if (slash) return { kind: "slash", query: slash[2] }
  return undefined
}

/** The plain text after choosing a custom command, and the caret after it. */
export function insertCustomCommand(text: string, cursor: number, trigger: string): { text: string; cursor: number } {
  const before = text.slice(0, cursor)
  const after = text.slice(cursor)
  const match = /(^|\s)\/\S*$/.exec(before)
  if (match) {
    const head = before.slice(0, match.index + match[1].length)
    const inserted = `${head}/${trigger} `
    return { text: inserted + after, cursor: inserted.length }
  }
  const space = before && !/\s$/.test(before) ? " " : ""
  const inserted = `${before}${space}/${trigger} `
  return { text: inserted + after, cursor: inserted.length }
}

/** The first "/word" of the text that names a listed command. */
export function activeCommand<T extends { trigger: string }>(text: string, items: T[]): T | undefined {
  const match = /\/(\S+)/.exec(text)
  return match ? items.find((i) => i.trigger === match[1]) : undefined
}

/** The text without a leading "/trigger ", or undefined when it does not start with it. */
export function removeLeadingCommand(text: string, trigger: string): string | undefined {
  const head = `/${trigger}`
  if (!text.startsWith(head)) return undefined
  return text.slice(head.length).replace(/^ /, "")
}
