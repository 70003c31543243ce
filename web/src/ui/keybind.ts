// Keybind texts ("mod+shift+p, ctrl+k"), key signatures and display texts.

export interface Keybind {
  key: string
  ctrl: boolean
  meta: boolean
  shift: boolean
  alt: boolean
}

export function isApple(platform: string = typeof navigator !== "undefined" ? navigator.platform : ""): boolean {
  return /Mac|iPod|iPhone|iPad/.test(platform)
}

/** Key value of an event as the bindings name it. */
export function normalizeKey(key: string): string {
  if (key === ",") return "comma"
  if (key === "+") return "plus"
  if (key === " ") return "space"
  return key.toLowerCase()
}

export function parseKeybind(text: string | undefined, apple = isApple()): Keybind[] {
  if (!text) return []
  const trimmed = text.trim().toLowerCase()
  if (!trimmed || trimmed === "none") return []
  const out: Keybind[] = []
  for (const alternative of trimmed.split(",")) {
    const kb: Keybind = { key: "", ctrl: false, meta: false, shift: false, alt: false }
    for (const raw of alternative.split("+")) {
      const part = raw.trim()
      if (!part) continue
      if (part === "ctrl" || part === "control") kb.ctrl = true
      else if (part === "meta" || part === "cmd" || part === "command") kb.meta = true
      else if (part === "mod") apple ? (kb.meta = true) : (kb.ctrl = true)
      else if (part === "alt" || part === "option") kb.alt = true
      else if (part === "shift") kb.shift = true
      else kb.key = part
    }
    out.push(kb)
  }
  return out
}

export function signature(key: string, ctrl: boolean, meta: boolean, shift: boolean, alt: boolean): string {
  return `${key}:${(ctrl ? 1 : 0) | (meta ? 2 : 0) | (shift ? 4 : 0) | (alt ? 8 : 0)}`
}

export function keybindSignature(kb: Keybind): string {
  return signature(kb.key, kb.ctrl, kb.meta, kb.shift, kb.alt)
}

export function signatureFromEvent(event: Pick<KeyboardEvent, "key" | "ctrlKey" | "metaKey" | "shiftKey" | "altKey">): string {
  return signature(normalizeKey(event.key), event.ctrlKey, event.metaKey, event.shiftKey, event.altKey)
}

// The unshifted character of the punctuation keys of the US layout, by physical key.
const CODE_KEYS: Record<string, string> = {
  Period: ".",
  Comma: "comma",
  Semicolon: ";",
  Quote: "'",
  Slash: "/",
  Backslash: "\\",
  Backquote: "`",
  Minus: "-",
  Equal: "=",
  BracketLeft: "[",
  BracketRight: "]",
}

/**
 * With Shift held, the signature of the key's unshifted character (Shift+"." gives ">" on most
 * layouts, so "shift+mod+." would never match by character), or undefined.
 */
export function shiftedCodeSignature(event: Pick<KeyboardEvent, "code" | "key" | "ctrlKey" | "metaKey" | "shiftKey" | "altKey">): string | undefined {
  if (!event.shiftKey) return undefined
  const key = Object.hasOwn(CODE_KEYS, event.code) ? CODE_KEYS[event.code] : undefined
  if (!key || key === normalizeKey(event.key)) return undefined
  return signature(key, event.ctrlKey, event.metaKey, true, event.altKey)
}

/** Command id without the "suggested." prefix of its suggested copy. */
export function actionId(id: string): string {
  return id.startsWith("suggested.") ? id.slice("suggested.".length) : id
}

const KEY_NAMES: Record<string, string> = {
  arrowup: "↑",
  arrowdown: "↓",
  arrowleft: "←",
  arrowright: "→",
  comma: ",",
  plus: "+",
  space: "Space",
}

/** Display text of the first alternative. */
export function formatKeybind(text: string | undefined, apple = isApple()): string {
  const kb = parseKeybind(text, apple)[0]
  if (!kb) return ""
  const parts: string[] = []
  if (kb.ctrl) parts.push(apple ? "⌃" : "Ctrl")
  if (kb.alt) parts.push(apple ? "⌥" : "Alt")
  if (kb.shift) parts.push(apple ? "⇧" : "Shift")
  if (kb.meta) parts.push(apple ? "⌘" : "Meta")
  if (kb.key) {
    const named = KEY_NAMES[kb.key]
    parts.push(named ?? (kb.key.length === 1 ? kb.key.toUpperCase() : kb.key[0].toUpperCase() + kb.key.slice(1)))
  }
  return parts.join(apple ? "" : "+")
}
