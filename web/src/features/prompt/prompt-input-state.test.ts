import { createRoot } from "solid-js"
import { afterEach, describe, expect, it } from "vitest"
import { createStorage, memoryBackend } from "../../platform/storage"
import { flushPromises } from "../../context/test-support"
import type { Prompt } from "./parts"
import { createPromptInputState } from "./prompt-input-state"
import { createPromptSession, type PromptSession } from "./prompt-store"

const text = (content: string): Prompt => [{ type: "text", content, start: 0, end: content.length }]

let disposers: (() => void)[] = []
afterEach(() => {
  for (const dispose of disposers.splice(0)) dispose()
})

// The state around a detached editor box, as the view would wire it.
function mount(prompt: PromptSession) {
  const box = document.createElement("div")
  box.contentEditable = "true"
  document.body.append(box)
  const state = createRoot((dispose) => {
    disposers.push(() => (dispose(), box.remove()))
    const history = { entries: () => [], push: () => {} }
    const made = createPromptInputState(
      {
        prompt,
        histories: { normal: history, shell: history },
        agents: () => [],
        commands: () => [],
        searchFiles: async () => [],
        working: () => false,
        hasSession: () => true,
        onSubmit: () => {},
        onAbort: () => {},
      },
      { t: (key) => key, command: { options: () => [], trigger: () => {} }, dialog: { active: () => undefined } },
    )
    made.setBox(box)
    made.setScroller(document.createElement("div"))
    return made
  })
  return { state, box }
}

const until = async (done: () => boolean) => {
  for (let i = 0; i < 50 && !done(); i++) await flushPromises()
  expect(done()).toBe(true)
}

describe("composer state", () => {
  it("draws text the store gets from elsewhere, so the placeholder never stands over text", async () => {
    const prompt = createPromptSession("/repo", "ses_1", () => createStorage(memoryBackend(), 0))
    await until(prompt.ready)
    const { state, box } = mount(prompt)
    expect(state.empty()).toBe(true)
    // the store keeps its array when its parts change
    prompt.set(text("set by the app"))
    expect(box.textContent).toBe("set by the app")
    expect(state.empty()).toBe(false)
    prompt.set(text(""))
    expect(box.textContent).toBe("")
    expect(state.empty()).toBe(true)
  })
})
