// What an undo left as it was: one line under the timeline naming each file (or command) the
// agent server could not put back, and why.
import { For, Show } from "solid-js"

export interface KeptChange {
  file?: string
  reason: string
}

/** The entries of the session's `revert.kept`, ignoring malformed ones. */
export function keptChanges(revert: unknown): KeptChange[] {
  const kept = (revert as { kept?: unknown } | undefined)?.kept
  if (!Array.isArray(kept)) return []
  return kept.filter(
    (k): k is KeptChange =>
      !!k && typeof k === "object" && typeof (k as KeptChange).reason === "string" && ["string", "undefined"].includes(typeof (k as KeptChange).file),
  )
}

export function RevertNote(props: { revert: unknown; appT: (key: string) => string }) {
  const kept = () => keptChanges(props.revert)
  return (
    <Show when={kept().length > 0}>
      <p data-slot="revert-kept" role="status">
        <span data-slot="revert-kept-title">{props.appT("session.revert.kept")}:</span>{" "}
        <For each={kept()}>
          {(k, i) => (
            <>
              {i() > 0 ? "; " : ""}
              <span data-slot="revert-kept-item">
                <Show when={k.file} fallback={k.reason}>
                  {(file) => (
                    <>
                      <code>{file()}</code> ({k.reason})
                    </>
                  )}
                </Show>
              </span>
            </>
          )}
        </For>
      </p>
    </Show>
  )
}
