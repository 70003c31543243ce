// What the file and command palette lists: pure rules, apart from the component.
import type { CommandOption } from "../../context/command"

export interface PaletteItem {
  id: string
  kind: "command" | "file"
  title: string
  description?: string
  keybind?: string
  category: string
  command?: CommandOption
  path?: string
}

export const FALLBACK_COMMANDS = ["session.new", "workspace.new", "session.previous", "session.next", "terminal.toggle"]

/** Commands the palette may list: enabled, not the suggested copies, not the palette itself. */
export function paletteCommands(options: readonly CommandOption[]): CommandOption[] {
  return options.filter((o) => !o.disabled && !o.id.startsWith("suggested.") && o.id !== "file.open")
}

/** File tabs of the route, the active one first, unique, at most 5, as paths. */
export function recentFiles(tabs: { all: readonly string[]; active?: string }): string[] {
  const order = tabs.active ? [tabs.active, ...tabs.all.filter((t) => t !== tabs.active)] : [...tabs.all]
  const out: string[] = []
  for (const tab of order) {
    if (!tab.startsWith("file://")) continue
    const path = tab.slice("file://".length)
    if (!out.includes(path)) out.push(path)
    if (out.length === 5) break
  }
  return out
}

/** Commands of the empty palette: most used, else the usual ones, else the first five. */
export function emptyPaletteCommands(commands: readonly CommandOption[], frequent: readonly string[]): CommandOption[] {
  const byId = new Map(commands.map((c) => [c.id, c]))
  const used = frequent.map((id) => byId.get(id)).filter((c): c is CommandOption => !!c).slice(0, 5)
  if (used.length) return used
  const usual = FALLBACK_COMMANDS.map((id) => byId.get(id)).filter((c): c is CommandOption => !!c)
  if (usual.length) return usual
  return commands.slice(0, 5)
}

/** Files of the empty files-mode list: recent files, then up to 5 root files by collation, no repeats. */
export function emptyFileList(recent: readonly string[], rootFiles: readonly string[]): string[] {
  const sorted = [...rootFiles].sort((a, b) => a.localeCompare(b)).slice(0, 5)
  return [...new Set([...recent, ...sorted])]
}
