import { createRoot } from "solid-js"
import { createStore } from "solid-js/store"
import { describe, expect, it } from "vitest"
import { createDirectorySyncStore } from "../../context/directory-sync-store"
import { emptyChild, type ChildState } from "../../context/global-sync-types"
import { fakeServer, flushPromises, HttpError, type Handler } from "../../context/test-support"
import { createStorage, memoryBackend } from "../../platform/storage"
import { emptyPrompt, promptText, type Prompt } from "./parts"
import { createPromptSession } from "./prompt-store"
import { keyForItem } from "./request"
import { abortSession, handleSubmit, type SubmitDeps, type WorkspaceReadiness } from "./submit"

function setup(routes: Record<string, Handler>, over: Partial<SubmitDeps> = {}) {
  const server = fakeServer(routes)
  const [data, set] = createStore<ChildState>(emptyChild())
  const storage = createStorage(memoryBackend(), 0)
  const log = { toasts: [] as string[], restored: [] as { text: string; mode: string }[], navigated: [] as string[], history: [] as string[] }
  const { deps, prompt, sync } = createRoot(() => {
    const client = server.clientFor("/repo")
    const sync = createDirectorySyncStore({ directory: "/repo", client, sync: { child: () => [data, set], data: { project: [] } as never } })
    const prompt = createPromptSession("/repo", "ses_1", () => storage)
    const deps: SubmitDeps = {
      directory: "/repo",
      client,
      sync,
      prompt,
      sessionID: () => "ses_1",
      agent: () => "build",
      model: () => ({ providerID: "p", modelID: "m" }),
      variant: () => "high",
      commands: () => ["review"],
      history: (mode) => ({ push: (p: Prompt) => log.history.push(`${mode}:${promptText(p)}`) }),
      navigate: (id) => log.navigated.push(id),
      clearInput: () => prompt.reset(),
      restoreInput: (p, mode) => {
        prompt.set(p)
        log.restored.push({ text: promptText(p), mode })
      },
      working: () => false,
      toast: (title, description) => log.toasts.push(`${title}: ${description}`),
      t: (key) => key,
      ...over,
    }
    return { deps, prompt, sync }
  })
  return { server, deps, prompt, sync, data, log }
}

const typed = (text: string): Prompt => [{ type: "text", content: text, start: 0, end: text.length }]

describe("submit", () => {
  it("shows the message before the server answers and sends model, agent, variant and parts", async () => {
    let release!: () => void
    let body: Record<string, unknown> = {}
    const { deps, prompt, data, server } = setup({
      "POST /session/ses_1/message": async ({ body: b }) => {
        body = b as Record<string, unknown>
        await new Promise<void>((r) => (release = r))
        return { info: {}, parts: [] }
      },
    })
    prompt.set(typed("hello"))
    const done = handleSubmit(deps, "normal")
    await flushPromises()
    const shown = data.message.ses_1
    expect(shown).toHaveLength(1)
    expect(shown[0]).toMatchObject({ role: "user", agent: "build", model: { providerID: "p", modelID: "m" } })
    expect(data.part[shown[0].id][0]).toMatchObject({ type: "text", text: "hello", messageID: shown[0].id, sessionID: "ses_1" })
    expect(promptText(prompt.current())).toBe("")
    release()
    await done
    expect(body).toMatchObject({ agent: "build", model: { providerID: "p", modelID: "m" }, variant: "high", messageID: shown[0].id })
    expect(server.calls).toEqual(["POST /session/ses_1/message @/repo"])
  })

  it("a refusal takes the message back and restores the text and the consumed comments", async () => {
    const { deps, prompt, data, log } = setup({
      "POST /session/ses_1/message": () => {
        throw new HttpError(400, { name: "BadRequest", data: { message: "model refused" } })
      },
    })
    const note = { type: "file" as const, path: "a.ts", comment: "look here" }
    prompt.context.add({ ...note, key: keyForItem(note) })
    prompt.set(typed("please fix"))
    await handleSubmit(deps, "normal")
    expect(data.message.ses_1).toEqual([])
    expect(Object.keys(data.part)).toEqual([])
    expect(data.session_status.ses_1).toEqual({ type: "idle" })
    expect(log.toasts).toEqual(["prompt.toast.promptSendFailed.title: model refused"])
    expect(promptText(prompt.current())).toBe("please fix")
    expect(prompt.context.items().map((i) => i.comment)).toEqual(["look here"])
  })

  it.each([
    ["a project command with its arguments and the model as text", "normal", "/review src now", "POST /session/ses_1/command", { command: "review", arguments: "src now", model: "p/m" }],
    ["an unknown command word as a normal prompt", "normal", "/nothing here", "POST /session/ses_1/message", { parts: [expect.objectContaining({ text: "/nothing here" })] }],
    ["shell mode as a shell command with a model record", "shell", "ls -la", "POST /session/ses_1/shell", { command: "ls -la", model: { providerID: "p", modelID: "m" } }],
  ] as const)("%s", async (_n, mode, text, route, expected) => {
    let body: unknown
    const { deps, prompt, log } = setup({
      [route]: ({ body: b }) => {
        body = b
        return { info: {}, parts: [] }
      },
    })
    prompt.set(typed(text))
    await handleSubmit(deps, mode)
    expect(body).toMatchObject(expected)
    expect(log.history).toEqual([`${mode}:${text}`])
  })

  it("a failed shell command comes back in shell mode", async () => {
    const { deps, prompt, log } = setup({
      "POST /session/ses_1/shell": () => {
        throw new HttpError(500, { data: { message: "no shell" } })
      },
    })
    prompt.set(typed("ls"))
    await handleSubmit(deps, "shell")
    expect(log.restored).toEqual([{ text: "ls", mode: "shell" }])
    expect(log.toasts).toEqual(["prompt.toast.shellSendFailed.title: no shell"])
  })

  it("without a session one is made first and the page follows it", async () => {
    const { deps, prompt, log, server } = setup(
      { "POST /session": () => ({ id: "ses_new" }), "POST /session/ses_new/message": () => ({ info: {}, parts: [] }) },
      { sessionID: () => undefined },
    )
    prompt.set(typed("first"))
    await handleSubmit(deps, "normal")
    expect(log.navigated).toEqual(["ses_new"])
    expect(server.calls).toEqual(["POST /session @/repo", "POST /session/ses_new/message @/repo"])
  })

  it("without a model nothing is sent, and an empty prompt while working aborts", async () => {
    const { deps, prompt, log, server } = setup({ "POST /session/ses_1/abort": () => true }, { model: () => undefined })
    prompt.set(typed("x"))
    await handleSubmit(deps, "normal")
    expect(log.toasts).toEqual(["prompt.toast.modelAgentRequired.title: prompt.toast.modelAgentRequired.description"])
    expect(promptText(prompt.current())).toBe("x")
    prompt.set(emptyPrompt())
    await handleSubmit({ ...deps, working: () => true }, "normal")
    expect(server.calls).toEqual(["POST /session/ses_1/abort @/repo"])
  })

  it("waits for a workspace being prepared; aborting restores the text and sends nothing", async () => {
    let ready!: (r: { status: "ready" }) => void
    const readiness: WorkspaceReadiness = { pending: () => true, wait: () => new Promise((r) => (ready = r)) }
    const first = setup({ "POST /session/ses_1/message": () => ({ info: {}, parts: [] }) }, { readiness })
    first.prompt.set(typed("go"))
    const sent = handleSubmit(first.deps, "normal")
    await flushPromises()
    expect(first.data.session_status.ses_1).toEqual({ type: "busy" })
    expect(first.data.message.ses_1).toHaveLength(1)
    expect(first.server.calls).toEqual([])
    ready({ status: "ready" })
    await sent
    expect(first.server.calls).toEqual(["POST /session/ses_1/message @/repo"])

    const second = setup({}, { readiness: { pending: () => true, wait: () => new Promise(() => {}) } })
    second.prompt.set(typed("wait"))
    const waiting = handleSubmit(second.deps, "normal")
    await flushPromises()
    await abortSession(second.deps, "ses_1")
    await waiting
    expect(second.server.calls).toEqual([])
    expect(second.data.message.ses_1).toEqual([])
    expect(promptText(second.prompt.current())).toBe("wait")
  })

  it("a workspace that never becomes ready fails with the preparing message", async () => {
    const { deps, prompt, log } = setup({}, { readiness: { pending: () => true, wait: () => new Promise(() => {}) }, timeoutMs: 5 })
    prompt.set(typed("late"))
    await handleSubmit(deps, "normal")
    expect(log.toasts).toEqual(["prompt.toast.promptSendFailed.title: workspace.error.stillPreparing"])
    expect(promptText(prompt.current())).toBe("late")
  })
})
