// A small conversation store for component tests of the session views.
import { createStore } from "solid-js/store"
import { vi } from "vitest"
import type { Message, Part } from "../../client/types"
import type { SessionData } from "./data"

export const SID = "ses_1"

export const user = (id: string, text: string, extra: Record<string, unknown> = {}): [Message, Part[]] => [
  { id, sessionID: SID, role: "user", time: { created: 1_000 }, ...extra } as Message,
  [{ id: `${id}_t`, messageID: id, sessionID: SID, type: "text", text }],
]

export const assistant = (id: string, parentID: string, parts: Record<string, unknown>[], extra: Record<string, unknown> = {}): [Message, Part[]] => [
  { id, sessionID: SID, role: "assistant", parentID, time: { created: 2_000, completed: 9_000 }, ...extra } as Message,
  parts.map((p, i) => ({ id: `${id}_p${i}`, messageID: id, sessionID: SID, ...p }) as Part),
]

export const tool = (tool: string, state: Record<string, unknown>, callID = `call_${tool}`) => ({ type: "tool", tool, callID, state })

export function createFixture(entries: [Message, Part[]][]) {
  const [store, setStore] = createStore({
    message: { [SID]: entries.map(([m]) => m) } as Record<string, Message[]>,
    part: Object.fromEntries(entries.map(([m, p]) => [m.id, p])) as Record<string, Part[]>,
    permission: {} as Record<string, never[]>,
    question: {} as Record<string, never[]>,
    session_status: {} as Record<string, { type: "idle" | "busy" | "retry"; [k: string]: unknown }>,
    session: [{ id: SID, directory: "/proj", title: "t", time: { created: 0 } }] as never[],
  })
  const calls = {
    respondToPermission: vi.fn(async () => true),
    replyToQuestion: vi.fn(async () => true),
    rejectQuestion: vi.fn(async () => true),
    navigateToSession: vi.fn(),
  }
  const data: SessionData = { store: store as unknown as SessionData["store"], directory: () => "/proj", ...calls }
  return { store, setStore, data, calls }
}

// jsdom has no constructable style sheets; the diff renderer's element needs them.
if (typeof CSSStyleSheet !== "undefined" && !("replaceSync" in CSSStyleSheet.prototype)) {
  Object.defineProperty(CSSStyleSheet.prototype, "replaceSync", { value() {}, configurable: true })
}
