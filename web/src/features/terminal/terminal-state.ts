// The terminal list as plain data: numbering of default titles, labels, and the list
// operations whose outcome does not depend on the server.

export interface TerminalRecord {
  id: string
  title: string
  titleNumber: number
  buffer?: string
  rows?: number
  cols?: number
  scrollY?: number
}

export interface TerminalList {
  all: TerminalRecord[]
  active?: string
}

const DEFAULT_TITLE = /^Terminal ([1-9]\d*)$/

export const defaultTitle = (n: number) => `Terminal ${n}`

const validNumber = (n: unknown): n is number => typeof n === "number" && Number.isInteger(n) && n > 0

/** The number of a title of the form "Terminal N", N a positive integer. */
export function titleNumberOf(title: string | undefined): number | undefined {
  const match = DEFAULT_TITLE.exec(title ?? "")
  if (!match) return undefined
  const n = Number(match[1])
  return Number.isSafeInteger(n) ? n : undefined
}

export function isDefaultTitle(record: Pick<TerminalRecord, "title" | "titleNumber">): boolean {
  return validNumber(record.titleNumber) && record.title === defaultTitle(record.titleNumber)
}

/** The smallest positive number no terminal holds, by its number or by its default-form title. */
export function nextTitleNumber(all: readonly Pick<TerminalRecord, "title" | "titleNumber">[]): number {
  const used = new Set<number>()
  for (const record of all) {
    const n = validNumber(record.titleNumber) ? record.titleNumber : titleNumberOf(record.title)
    if (n !== undefined) used.add(n)
  }
  let n = 1
  while (used.has(n)) n++
  return n
}

/** Renamed titles as typed; default titles in the user's language. */
export function buildTerminalLabel(
  record: Pick<TerminalRecord, "title" | "titleNumber">,
  t: (key: string, params?: Record<string, string | number>) => string,
): string {
  if (record.title && !isDefaultTitle(record)) return record.title
  if (validNumber(record.titleNumber)) return t("terminal.title.numbered", { number: record.titleNumber })
  return record.title || t("terminal.title")
}

/** Removes a terminal; an active one hands over to the terminal that stood before it (or the new first). */
export function closeInList(list: TerminalList, id: string): TerminalList {
  const index = list.all.findIndex((r) => r.id === id)
  if (index === -1) return list
  const all = list.all.filter((r) => r.id !== id)
  if (list.active !== id) return { all, active: list.active }
  return { all, active: all[Math.max(0, index - 1)]?.id }
}

/** The terminal's shell ended: it goes, and an active one hands over to the first remaining. */
export function exitInList(list: TerminalList, id: string): TerminalList {
  if (!list.all.some((r) => r.id === id)) return list
  const all = list.all.filter((r) => r.id !== id)
  return { all, active: list.active === id ? all[0]?.id : list.active }
}

/** One step forward or back from the active terminal, wrapping around. */
export function cycleActive(list: TerminalList, step: 1 | -1): string | undefined {
  const index = list.all.findIndex((r) => r.id === list.active)
  if (index === -1) return list.active
  const n = list.all.length
  return list.all[(index + step + n) % n].id
}

export function moveInList(all: readonly TerminalRecord[], id: string, to: number): TerminalRecord[] {
  const from = all.findIndex((r) => r.id === id)
  if (from === -1 || from === to) return [...all]
  const next = [...all]
  const [record] = next.splice(from, 1)
  next.splice(Math.max(0, Math.min(to, next.length)), 0, record)
  return next
}

/** Records stored before numbers were kept take the number of their default-form title; nothing when none changes. */
export function migrateNumbers(all: readonly TerminalRecord[]): TerminalRecord[] | undefined {
  let changed = false
  const next = all.map((record) => {
    if (validNumber(record.titleNumber)) return record
    const n = titleNumberOf(record.title)
    if (n === undefined) return record
    changed = true
    return { ...record, titleNumber: n }
  })
  return changed ? next : undefined
}

/** The stored list, with anything malformed dropped. */
export function sanitizeList(value: unknown): TerminalList {
  const record = (value ?? {}) as Partial<TerminalList>
  const all = Array.isArray(record.all)
    ? record.all.filter((r): r is TerminalRecord => !!r && typeof r === "object" && typeof r.id === "string" && r.id !== "")
    : []
  const active = typeof record.active === "string" && all.some((r) => r.id === record.active) ? record.active : undefined
  return { all, active }
}
