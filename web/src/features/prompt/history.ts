// Earlier prompts, newest first, walked with the arrow keys.
import { clonePrompt, imagesOf, isPromptEqual, promptText, type Prompt } from "./parts"

export const HISTORY_LIMIT = 100

/** The list after a submit: the prompt first unless it is empty or equals the newest entry. */
export function pushHistory(entries: Prompt[], prompt: Prompt, limit = HISTORY_LIMIT): Prompt[] {
  if (!promptText(prompt).trim() && imagesOf(prompt).length === 0) return entries
  if (entries.length > 0 && isPromptEqual(entries[0], prompt)) return entries
  return [clonePrompt(prompt), ...entries].slice(0, limit)
}

export interface CaretState {
  text: string
  length: number
  cursor: number
  browsing: boolean
}

/** Whether Up or Down walks the history rather than moving the caret. */
export function canNavigate(direction: "up" | "down", s: CaretState): boolean {
  const short = s.text.trim() === "" || s.length <= 1
  const atStart = s.cursor <= (short ? 1 : 0)
  const atEnd = s.cursor >= (short ? s.length - 1 : s.length)
  const single = !s.text.includes("\n")
  if (direction === "up") return short || atStart || (single && !s.browsing) || (s.browsing && atEnd)
  return short || atEnd || (single && !s.browsing) || (s.browsing && atStart)
}

export type HistoryStep =
  | { kind: "none" }
  | { kind: "apply"; index: number; prompt: Prompt; caret: "start" | "end"; save?: Prompt }
  | { kind: "restore"; prompt: Prompt | undefined }

/** One step through `entries` from `index` (−1 when not browsing). */
export function historyStep(entries: Prompt[], index: number, direction: "up" | "down", current: Prompt): HistoryStep {
  if (direction === "up") {
    if (entries.length === 0) return { kind: "none" }
    if (index < 0) return { kind: "apply", index: 0, prompt: entries[0], caret: "start", save: clonePrompt(current) }
    if (index < entries.length - 1) return { kind: "apply", index: index + 1, prompt: entries[index + 1], caret: "start" }
    return { kind: "none" }
  }
  if (index > 0) return { kind: "apply", index: index - 1, prompt: entries[index - 1], caret: "end" }
  if (index === 0) return { kind: "restore", prompt: undefined }
  return { kind: "none" }
}
