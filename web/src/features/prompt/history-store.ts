// The two prompt histories (normal and shell), kept in the global store file.
import { createRoot } from "solid-js"
import { createStore } from "solid-js/store"
import { persisted, Records } from "../../context/persist"
import { pushHistory } from "./history"
import type { Prompt } from "./parts"

function createHistory(target: ReturnType<typeof Records.promptHistory>) {
  const [store, setStore] = persisted(target, createStore<{ entries: Prompt[] }>({ entries: [] }))
  return {
    entries: () => store.entries,
    push: (prompt: Prompt) => setStore("entries", pushHistory(store.entries, prompt)),
  }
}

export type PromptHistory = ReturnType<typeof createHistory>

let held: { normal: PromptHistory; shell: PromptHistory } | undefined
export function promptHistories() {
  return (held ??= createRoot(() => ({
    normal: createHistory(Records.promptHistory()),
    shell: createHistory(Records.promptHistoryShell()),
  })))
}
