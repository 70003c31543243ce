// How full the model's context is, and an estimate of what fills it.
import type { Message, Part } from "../../client/types"

interface Tokens {
  input?: number
  output?: number
  reasoning?: number
  cache?: { read?: number; write?: number }
}

const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0)

export function tokenTotal(message: Message): number {
  const t = (message.tokens ?? {}) as Tokens
  return num(t.input) + num(t.output) + num(t.reasoning) + num(t.cache?.read) + num(t.cache?.write)
}

/** The last assistant message that reports tokens. */
export function usageMessage(messages: Message[]): Message | undefined {
  for (let i = messages.length - 1; i >= 0; i--) {
    const m = messages[i]
    if (m.role === "assistant" && tokenTotal(m) > 0) return m
  }
  return undefined
}

export function totalCost(messages: Message[]): number {
  return messages.reduce((sum, m) => sum + (m.role === "assistant" ? num(m.cost) : 0), 0)
}

export function usagePercent(total: number, limit: number | undefined): number | undefined {
  if (!limit || limit <= 0) return undefined
  return Math.round((total / limit) * 100)
}

export type Segment = "system" | "user" | "assistant" | "tool" | "other"

const len = (v: unknown) => (typeof v === "string" ? v.length : 0)

/** Character counts per kind over every message's parts. */
export function characterCounts(messages: { role: string; parts: Part[] }[], systemPrompt: string | undefined) {
  const counts = { system: len(systemPrompt), user: 0, assistant: 0, tool: 0 }
  for (const { role, parts } of messages)
  for (const p of parts) {
    if (p.type === "text" && role === "user") counts.user += len(p.text)
    else if (p.type === "file") counts.user += len((p.source as { text?: { value?: unknown } })?.text?.value)
    else if (p.type === "agent") counts.user += len((p.source as { value?: unknown })?.value)
    else if (p.type === "text" || p.type === "reasoning") counts.assistant += len(p.text)
    else if (p.type === "tool") {
      const state = (p.state ?? {}) as Record<string, unknown>
      const input = state.input && typeof state.input === "object" ? Object.keys(state.input).length : 0
      counts.tool += 16 * input
      if (state.status === "pending") counts.tool += len(state.raw)
      else if (state.status === "completed") counts.tool += len(state.output)
      else if (state.status === "error") counts.tool += len(state.error)
    }
  }
  return counts
}

/** Token estimates per segment that never add up to more than the real input tokens. */
export function breakdown(counts: Record<Exclude<Segment, "other">, number>, input: number): { segment: Segment; tokens: number; percent: number }[] {
  if (input <= 0) return []
  const order = ["system", "user", "assistant", "tool"] as const
  let est = order.map((k) => Math.ceil(counts[k] / 4))
  const sum = est.reduce((a, b) => a + b, 0)
  if (sum > input) est = est.map((e) => Math.floor((e * input) / sum))
  const other = Math.max(0, input - est.reduce((a, b) => a + b, 0))
  return [...order.map((segment, i) => ({ segment: segment as Segment, tokens: est[i] })), { segment: "other" as Segment, tokens: other }]
    .filter((s) => s.tokens > 0)
    .map((s) => ({ ...s, percent: Math.round((s.tokens / input) * 1000) / 10 }))
}

export function progressDash(percent: number, stroke = 3) {
  const r = 8 - stroke / 2
  const circumference = 2 * Math.PI * r
  const p = Math.min(100, Math.max(0, percent))
  return { r, circumference, offset: circumference * (1 - p / 100) }
}
