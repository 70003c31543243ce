// What a turn's progress row says: the status phrase of a part, durations and the retry notice.
import type { Part } from "../../client/types"
import { PROVIDER_ID as VENDOR_PROVIDER_ID } from "../auth/types"

export type ToolState = {
  status?: "pending" | "running" | "completed" | "error"
  input?: Record<string, unknown>
  output?: string
  metadata?: Record<string, unknown>
  title?: string
  error?: string
  raw?: string
}

export const toolState = (part: Part): ToolState => (part.state as ToolState | undefined) ?? {}

const TOOL_PHRASES: Record<string, string> = {
  task: "ui.sessionTurn.status.delegating",
  todowrite: "ui.sessionTurn.status.planning",
  todoread: "ui.sessionTurn.status.planning",
  read: "ui.sessionTurn.status.gatheringContext",
  list: "ui.sessionTurn.status.searchingCodebase",
  grep: "ui.sessionTurn.status.searchingCodebase",
  glob: "ui.sessionTurn.status.searchingCodebase",
  webfetch: "ui.sessionTurn.status.searchingWeb",
  edit: "ui.sessionTurn.status.makingEdits",
  write: "ui.sessionTurn.status.makingEdits",
  bash: "ui.sessionTurn.status.runningCommands",
}

export interface Phrase {
  key: string
  params?: Record<string, string>
}

/** The phrase of one part, or undefined when the part says nothing about progress. */
export function computeStatusFromPart(part: Part | undefined): Phrase | undefined {
  if (!part) return undefined
  if (part.type === "tool") {
    const key = Object.hasOwn(TOOL_PHRASES, String(part.tool)) ? TOOL_PHRASES[String(part.tool)] : undefined
    return key ? { key } : undefined
  }
  if (part.type === "reasoning") {
    const text = String(part.text ?? "").trimStart()
    const topic = /^\*\*(.+?)\*\*/s.exec(text)?.[1]?.trim()
    return topic ? { key: "ui.sessionTurn.status.thinkingWithTopic", params: { topic } } : { key: "ui.sessionTurn.status.thinking" }
  }
  if (part.type === "text") return { key: "ui.sessionTurn.status.gatheringThoughts" }
  return undefined
}

/** "42s" under a minute, else "3m 5s". */
export function formatElapsed(ms: number): string {
  const seconds = Math.max(0, Math.floor(ms / 1000))
  if (seconds < 60) return `${seconds}s`
  return `${Math.floor(seconds / 60)}m ${seconds % 60}s`
}

type DurationFormatter = { format(d: Record<string, number>): string }
const DurationFormat = (Intl as unknown as { DurationFormat?: new (l: string, o: object) => DurationFormatter }).DurationFormat

// Building a formatter costs far more than formatting: one per locale and kind, kept.
const formatters = new Map<string, { format(value: never): string }>()
function formatter<T extends { format(value: never): string }>(key: string, make: () => T): T {
  let held = formatters.get(key)
  if (!held) formatters.set(key, (held = make()))
  return held as T
}

/** A turn's duration in the UI locale: minutes and seconds over 60 s, else seconds; narrow units. */
export function formatDuration(ms: number, locale: string): string {
  const total = Math.max(0, Math.round(ms / 1000))
  const parts: { minutes?: number; seconds: number } = total > 60 ? { minutes: Math.floor(total / 60), seconds: total % 60 } : { seconds: total }
  let text: string
  if (DurationFormat) {
    text = formatter(`duration ${locale}`, () => new DurationFormat(locale, { style: "narrow" })).format(parts.minutes && parts.seconds === 0 ? { minutes: parts.minutes } : parts)
  } else {
    const unit = (value: number, u: "minute" | "second") =>
      formatter(`${u} ${locale}`, () => new Intl.NumberFormat(locale, { style: "unit", unit: u, unitDisplay: "narrow", notation: "compact" })).format(value)
    const pieces = [] as string[]
    if (parts.minutes) pieces.push(unit(parts.minutes, "minute"))
    if (parts.seconds || pieces.length === 0) pieces.push(unit(parts.seconds, "second"))
    text = pieces.join(" ")
  }
  return locale.startsWith("zh") ? text.replace(/、/g, "") : text
}

/** Whole seconds until the next attempt, never negative. */
export const retryCountdown = (next: number, now: number) => Math.max(0, Math.round((next - now) / 1000))

export const cutRetryMessage = (message: string) => (message.length > 60 ? message.slice(0, 60) + "..." : message)

/** Whether a turn's error is the vendor's gateway refusing the signed-in user's key. */
export function isVendorSignInRejected(error: { name?: string; data?: { providerID?: string } } | undefined): boolean {
  return error?.name === "ProviderAuthError" && error.data?.providerID === VENDOR_PROVIDER_ID
}
