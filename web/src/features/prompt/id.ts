// Identifiers the page makes for the records it creates. The time-and-counter
// head makes ascending IDs sort by creation as plain strings.

const PREFIXES = { session: "ses", message: "msg", permission: "per", user: "usr", part: "prt", pty: "pty" } as const
export type IdKind = keyof typeof PREFIXES

const ALPHABET = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
const HEAD_MASK = (1n << 48n) - 1n

let lastMs = 0
let counter = 0

function randomTail(length: number): string {
  const bytes = new Uint8Array(length)
  if (globalThis.crypto?.getRandomValues) globalThis.crypto.getRandomValues(bytes)
  else for (let i = 0; i < length; i++) bytes[i] = Math.floor(Math.random() * 256)
  let out = ""
  for (const b of bytes) out += ALPHABET[b % 62]
  return out
}

/** The 12 hex digits for a time and counter; descending IDs take the complement. */
export function idHead(ms: number, count: number, descending = false): string {
  let value = (BigInt(ms) * 4096n + BigInt(count)) & HEAD_MASK
  if (descending) value = ~value & HEAD_MASK
  return value.toString(16).padStart(12, "0")
}

export function generateID(kind: IdKind, options: { descending?: boolean; given?: string; now?: () => number } = {}): string {
  const prefix = PREFIXES[kind]
  if (options.given !== undefined) {
    if (!options.given.startsWith(prefix)) throw new Error(`ID ${options.given} does not start with ${prefix}`)
    return options.given
  }
  const ms = (options.now ?? Date.now)()
  if (ms !== lastMs) {
    lastMs = ms
    counter = 0
  }
  counter++
  return `${prefix}_${idHead(ms, counter, options.descending)}${randomTail(14)}`
}
