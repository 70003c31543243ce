// The trace an undo leaves at the end of the timeline: what was taken back, and Redo.
import { Show } from "solid-js"
import type { Message } from "../../client/types"
import { useSessionData } from "./data"

/** The user messages an undo hid: those at or after the revert point. */
export function undoneMessages(messages: Message[], revert: string | undefined): Message[] {
  if (!revert) return []
  return messages.filter((m) => m.role === "user" && m.id >= revert)
}

export function RevertNotice(props: { sessionID: string; appT: (key: string, params?: Record<string, string>) => string; appPlural: (base: string, count: number) => string; onRedo?: () => void }) {
  const data = useSessionData()
  const revert = () => (data.store.session.find((s) => s.id === props.sessionID)?.revert as { messageID?: string } | undefined)?.messageID
  const undone = () => undoneMessages(data.store.message[props.sessionID] ?? [], revert())
  const firstText = () => {
    const first = undone()[0]
    const part = first ? (data.store.part[first.id] ?? []).find((p) => p.type === "text" && !p.synthetic && !p.ignored) : undefined
    const text = typeof part?.text === "string" ? part.text.replace(/\s+/g, " ").trim() : ""
    return text.length > 80 ? `${text.slice(0, 80)}…` : text
  }
  return (
    <Show when={undone().length > 0}>
      <div data-component="revert-notice" role="status">
        <div data-slot="revert-text">
          <span data-slot="revert-title">{props.appPlural("session.revert.undone", undone().length)}</span>
          <Show when={firstText()}>
            <span data-slot="revert-first">{firstText()}</span>
          </Show>
        </div>
        <Show when={props.onRedo}>
          <button type="button" data-action="session-redo" onClick={() => props.onRedo?.()}>
            {props.appT("session.revert.redo")}
          </button>
        </Show>
      </div>
    </Show>
  )
}
