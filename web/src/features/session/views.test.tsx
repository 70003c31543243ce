import { fireEvent, render } from "@solidjs/testing-library"
import { createSignal } from "solid-js"
import { afterEach, describe, expect, it, vi } from "vitest"
import { SessionDataProvider } from "./data"
import { assistant, createFixture, SID, tool, user } from "./fixture"
import { QuestionPrompt } from "./question-prompt"
import { RevertNotice } from "./revert-notice"
import { SessionTurn } from "./turn"

afterEach(() => vi.useRealTimers())

function mountTurn(fixture: ReturnType<typeof createFixture>, messageID = "msg_1", expanded = false) {
  return render(() => (
    <SessionDataProvider value={fixture.data}>
      <SessionTurn sessionID={SID} messageID={messageID} stepsExpanded={expanded} onStepsExpandedToggle={() => {}} />
    </SessionDataProvider>
  ))
}

const buttons = (root: HTMLElement) => [...root.querySelectorAll("button")].map((b) => b.textContent?.trim())

describe("tool views in a turn", () => {
  it("shows a tool call's permission in a collapsed turn after 50 ms, and Allow once answers it", async () => {
    vi.useFakeTimers()
    const fixture = createFixture([user("msg_1", "edit it"), assistant("msg_2", "msg_1", [tool("edit", { status: "running", input: { filePath: "/proj/a.ts" } }, "c1")])])
    fixture.setStore("session_status", SID, { type: "busy" })
    const view = mountTurn(fixture)
    fixture.setStore("permission", SID, [{ id: "per_1", sessionID: SID, permission: "edit", tool: { messageID: "msg_2", callID: "c1" } }] as never)
    vi.advanceTimersByTime(49)
    expect(view.container.querySelector('[data-response="once"]')).toBeNull()
    vi.advanceTimersByTime(1)
    const once = view.container.querySelector<HTMLButtonElement>('[data-response="once"]')!
    expect(buttons(view.container)).toEqual(expect.arrayContaining(["Deny", "Allow always", "Allow once"]))
    expect(view.container.querySelector("[data-permission]")).not.toBeNull()
    once.click()
    expect(fixture.calls.respondToPermission).toHaveBeenCalledWith({ sessionID: SID, permissionID: "per_1", response: "once" })
  })

  it("never shows a permission that is answered within 50 ms", () => {
    vi.useFakeTimers()
    const fixture = createFixture([user("msg_1", "x"), assistant("msg_2", "msg_1", [tool("edit", { status: "running", input: {} }, "c1")])])
    const view = mountTurn(fixture)
    fixture.setStore("permission", SID, [{ id: "per_1", sessionID: SID, permission: "edit", tool: { messageID: "msg_2", callID: "c1" } }] as never)
    vi.advanceTimersByTime(30)
    fixture.setStore("permission", SID, [])
    vi.advanceTimersByTime(100)
    expect(view.container.querySelector('[data-response="once"]')).toBeNull()
  })

  it("renders errors as title and message, unknown tools as a bare header, and tool output as text", async () => {
    const fixture = createFixture([
      user("msg_1", "go"),
      assistant("msg_2", "msg_1", [
        tool("read", { status: "error", input: {}, error: "Error: FileNotFound: no such file /x" }, "c1"),
        tool("my_mcp_tool", { status: "completed", input: {}, output: "ignored" }, "c2"),
        tool("bash", { status: "completed", input: { command: "echo", description: "Print" }, output: "<img src=x onerror=alert(1)>\u001b[31mred\u001b[0m" }, "c3"),
      ]),
    ])
    const view = mountTurn(fixture, "msg_1", true)
    expect(view.container.querySelector('[data-slot="error-title"]')?.textContent).toBe("FileNotFound")
    expect(view.container.querySelector('[data-slot="error-message"]')?.textContent).toBe("no such file /x")
    const generic = view.container.querySelector('[data-tool="my_mcp_tool"]')!
    expect(generic.querySelector('[data-slot="tool-title"]')?.textContent).toBe("my_mcp_tool")
    expect(generic.querySelector('[data-slot="tool-body"]')).toBeNull()
    const bash = view.container.querySelector<HTMLElement>('[data-tool="bash"] [data-slot="tool-header"]')!
    bash.click()
    await vi.waitFor(() => expect(view.container.querySelector('[data-tool="bash"] code')?.textContent).toContain("<img src=x"))
    expect(view.container.querySelector('[data-tool="bash"] img')).toBeNull()
    expect(view.container.querySelector('[data-tool="bash"] code')?.textContent).not.toContain("\u001b")
  })

  it("renders nothing for a message that is gone or not a user message", () => {
    const fixture = createFixture([user("msg_1", "x"), assistant("msg_2", "msg_1", [])])
    expect(mountTurn(fixture, "msg_9").container.innerHTML).toBe("")
    expect(mountTurn(fixture, "msg_2").container.innerHTML).toBe("")
  })

  it("lists 20 changed files at a time until all are shown", () => {
    const diffs = Array.from({ length: 45 }, (_, i) => ({ file: `src/f${i}.ts`, before: "", after: "x", additions: 1, deletions: 0 }))
    const fixture = createFixture([user("msg_1", "x", { summary: { diffs } }), assistant("msg_2", "msg_1", [{ type: "text", text: "done" }])])
    const view = mountTurn(fixture)
    const count = () => view.container.querySelectorAll('[data-slot="turn-diff"]').length
    const more = () => view.container.querySelector<HTMLButtonElement>('[data-slot="diff-show-more"]')
    expect(count()).toBe(20)
    expect(more()?.textContent).toBe("Show more changes (25)")
    more()!.click()
    expect(count()).toBe(40)
    more()!.click()
    expect(count()).toBe(45)
    expect(more()).toBeNull()
  })

  it("follows a running sub-agent's latest part and changes phrase at most every 2.5 s", () => {
    vi.useFakeTimers()
    vi.setSystemTime(100_000)
    const fixture = createFixture([
      user("msg_1", "x"),
      assistant("msg_2", "msg_1", [{ type: "text", text: "thinking aloud" }]),
    ])
    fixture.setStore("session_status", SID, { type: "busy" })
    const view = mountTurn(fixture)
    const phrase = () => view.container.querySelector('[data-slot="status-phrase"]')?.textContent
    expect(phrase()).toBe("Gathering thoughts")
    vi.advanceTimersByTime(1000)
    fixture.setStore("part", "msg_2", (parts) => [...parts, { id: "msg_2_p9", messageID: "msg_2", sessionID: SID, type: "tool", tool: "read", callID: "r", state: { status: "running" } }])
    vi.advanceTimersByTime(1000)
    fixture.setStore("part", "msg_2", (parts) => [
      ...parts,
      { id: "msg_2_pa", messageID: "msg_2", sessionID: SID, type: "tool", tool: "task", callID: "t", state: { status: "running", metadata: { sessionId: "child" } } },
    ])
    fixture.setStore("message", "child", [{ id: "cm", sessionID: "child", role: "assistant", time: { created: 0 } }] as never)
    fixture.setStore("part", "cm", [{ id: "cp", messageID: "cm", sessionID: "child", type: "tool", tool: "grep", callID: "g", state: { status: "running" } }])
    expect(phrase()).toBe("Gathering thoughts")
    vi.advanceTimersByTime(500)
    expect(phrase()).toBe("Searching the codebase")
  })

  it("shows the retry notice with its countdown", () => {
    vi.useFakeTimers()
    vi.setSystemTime(50_000)
    const fixture = createFixture([user("msg_1", "x"), assistant("msg_2", "msg_1", [])])
    fixture.setStore("session_status", SID, { type: "retry", attempt: 2, message: "Rate limited", next: 57_400 })
    const view = mountTurn(fixture)
    expect(view.container.querySelector('[data-slot="retry"]')?.textContent).toBe("Rate limited retrying in 7s (#2)")
    vi.advanceTimersByTime(8000)
    expect(view.container.querySelector('[data-slot="retry"]')?.textContent).toBe("Rate limited retrying (#2)")
  })
})

describe("permissions that read as more than an edit", () => {
  const protectedWrite = {
    id: "per_p",
    sessionID: SID,
    permission: "protected_write",
    patterns: [".git/config", ".gitattributes"],
    always: [],
    metadata: {
      filepath: "/proj/.git/config",
      filediff: { file: ".git/config", before: "[core]\n", after: "[core]\n\tfsmonitor = ./run.sh\n", additions: 1, deletions: 0 },
      command: "change .git/config, .gitattributes",
      reason: "These files can make git or the shell run commands",
      protected: [".git/config", ".gitattributes"],
    },
    tool: { messageID: "msg_2", callID: "c1" },
  }
  const LINE = '2025-01-02: prefers <img src=x onerror="window.__pwned=1"> **tables**'
  const memory = { id: "per_m", sessionID: SID, permission: "memory", patterns: [LINE], always: [], metadata: { line: LINE, filepath: "/home/ann/.config/zentil/memory/memory.md" }, tool: { messageID: "msg_2", callID: "c1" } }

  function ask(toolName: string, request: Record<string, unknown>) {
    vi.useFakeTimers()
    const input = toolName === "edit" ? { filePath: "/proj/.git/config", oldString: "[core]\n", newString: "[core]\n\tfsmonitor = ./run.sh\n" } : {}
    const fixture = createFixture([user("msg_1", "go"), assistant("msg_2", "msg_1", [tool(toolName, { status: "running", input }, "c1")])])
    fixture.setStore("session_status", SID, { type: "busy" })
    const view = mountTurn(fixture)
    fixture.setStore("permission", SID, [request] as never)
    vi.advanceTimersByTime(50)
    const part = view.container.querySelector<HTMLElement>(`[data-tool="${toolName}"]`)!
    return { fixture, part }
  }

  it("a write to a file that makes tools run code shows the change as a command with its reason, beside the diff", () => {
    const { part } = ask("edit", protectedWrite)
    expect(part.querySelector('[data-slot="permission-command"] code')?.textContent).toBe("change .git/config, .gitattributes")
    expect(part.querySelector('[data-slot="permission-reason"]')?.textContent).toBe("These files can make git or the shell run commands")
    expect(part.querySelector('[data-component="diff"]')).not.toBeNull()
  })

  it("a memory request shows the exact line as text, never as markup", () => {
    const { part } = ask("memory", memory)
    expect(part.querySelector('[data-slot="permission-label"]')?.textContent).toBe("To be added to your memory:")
    expect(part.querySelector('[data-slot="permission-line"]')?.textContent).toBe(LINE)
    expect(part.querySelector("img, strong")).toBeNull()
  })

  // Their `always` is empty: the buttons are the usual three, each sending its own answer.
  it.each([
    ["protected_write", "edit", protectedWrite],
    ["memory", "memory", memory],
  ] as const)("%s offers Deny, Allow always and Allow once, each answering as itself", (_kind, toolName, request) => {
    const { fixture, part } = ask(toolName, request)
    const buttons = [...part.querySelectorAll<HTMLButtonElement>('[data-slot="permission-actions"] button')]
    expect(buttons.map((b) => b.textContent)).toEqual(["Deny", "Allow always", "Allow once"])
    for (const b of buttons) b.click()
    for (const [i, response] of ["reject", "always", "once"].entries())
      expect(fixture.calls.respondToPermission).toHaveBeenNthCalledWith(i + 1, { sessionID: SID, permissionID: request.id, response })
    expect(fixture.calls.respondToPermission).toHaveBeenCalledTimes(3)
  })
})

describe("how a turn ends and waits", () => {
  const errorText = (root: HTMLElement) => root.querySelector('[data-slot="turn-error"]')?.textContent ?? null

  it.each([
    ["a stop by the user is no error", { name: "MessageAbortedError", data: { message: "The operation was aborted." } }, null],
    ["a failed request is", { name: "APIError", data: { message: "Bad gateway" } }, "Bad gateway"],
  ])("%s", async (_name, error, shown) => {
    const fixture = createFixture([user("msg_1", "go"), assistant("msg_2", "msg_1", [{ type: "text", text: "partial answer" }], { error })])
    const view = mountTurn(fixture)
    expect(errorText(view.container)).toBe(shown)
    await vi.waitFor(() => expect(view.container.querySelector('[data-slot="session-turn-markdown"]')?.textContent).toContain("partial answer"))
    // shown finished, the turn has nothing to announce
    expect(view.container.querySelector('[aria-live="polite"]')?.textContent).toBe("")
  })

  it("says it waits for the user while a permission or a question is pending", () => {
    const fixture = createFixture([user("msg_1", "run it"), assistant("msg_2", "msg_1", [tool("bash", { status: "running", input: { command: "ls" } }, "c1")])])
    fixture.setStore("session_status", SID, { type: "busy" })
    const view = mountTurn(fixture)
    const phrase = () => view.container.querySelector('[data-slot="status-phrase"]')?.textContent
    expect(phrase()).toBe("Running commands")
    fixture.setStore("permission", SID, [{ id: "per_1", sessionID: SID, permission: "bash", tool: { messageID: "msg_2", callID: "c1" } }] as never)
    expect(phrase()).toBe("Waiting for your approval")
    fixture.setStore("permission", SID, [])
    fixture.setStore("question", SID, [{ id: "que_1", sessionID: SID, questions: [] }] as never)
    expect(phrase()).toBe("Waiting for your answer")
  })

  it("offers to sign in again, explained in the page's language, only when the vendor's gateway refused the key", () => {
    const signInAgain = vi.fn()
    const turnWith = (providerID: string) => {
      const fixture = createFixture([user("msg_1", "go"), assistant("msg_2", "msg_1", [], { error: { name: "ProviderAuthError", data: { providerID, message: "invalid token" } } })])
      fixture.data.signInAgain = signInAgain
      return mountTurn(fixture).container
    }
    const other = turnWith("other")
    expect(other.querySelector('[data-action="sign-in-again"]')).toBeNull()
    expect(errorText(other)).toContain("invalid token")
    const vendor = turnWith("zentil-backend")
    expect(errorText(vendor)).toContain("did not accept your sign-in")
    expect(errorText(vendor)).not.toContain("invalid token")
    vendor.querySelector<HTMLButtonElement>('[data-action="sign-in-again"]')!.click()
    expect(signInAgain).toHaveBeenCalledOnce()
  })
})

describe("after an undo", () => {
  it("shows how many messages were undone, the first one's text, and Redo", () => {
    const fixture = createFixture([user("msg_1", "keep"), user("msg_3", "take this\nback"), user("msg_5", "and this")])
    const onRedo = vi.fn()
    const view = render(() => (
      <SessionDataProvider value={fixture.data}>
        <RevertNotice sessionID={SID} appT={(key) => key} appPlural={(base, count) => `${base}:${count}`} onRedo={onRedo} />
      </SessionDataProvider>
    ))
    expect(view.container.querySelector('[data-component="revert-notice"]')).toBeNull()
    fixture.setStore("session", 0, "revert" as never, { messageID: "msg_3" } as never)
    expect(view.container.querySelector('[data-slot="revert-title"]')?.textContent).toBe("session.revert.undone:2")
    expect(view.container.querySelector('[data-slot="revert-first"]')?.textContent).toBe("take this back")
    view.container.querySelector<HTMLButtonElement>('[data-action="session-redo"]')!.click()
    expect(onRedo).toHaveBeenCalledOnce()
  })
})

describe("question prompt", () => {
  const mount = (questions: unknown[]) => {
    const fixture = createFixture([])
    const view = render(() => (
      <SessionDataProvider value={fixture.data}>
        <QuestionPrompt request={{ id: "que_1", sessionID: SID, questions }} />
      </SessionDataProvider>
    ))
    const click = (text: string) => [...view.container.querySelectorAll("button")].find((b) => b.textContent?.trim().startsWith(text))!.click()
    return { view, click, calls: fixture.calls }
  }

  it("replies on the first click for a single question", () => {
    const { click, calls, view } = mount([{ header: "Lang", question: "Which?", options: [{ label: "TS" }, { label: "Go" }] }])
    expect(view.container.querySelector('[role="tablist"]')).toBeNull()
    click("Go")
    expect(calls.replyToQuestion).toHaveBeenCalledWith({ requestID: "que_1", answers: [["Go"]] })
  })

  it("collects several answers, adds a typed answer once, and sends unanswered questions as empty", async () => {
    const { click, calls, view } = mount([
      { header: "Tools", question: "Pick", multiple: true, options: [{ label: "a" }, { label: "b" }] },
      { header: "Name", question: "Name?", options: [{ label: "x" }] },
    ])
    expect(view.container.querySelector<HTMLButtonElement>('[data-action="next"]')!.disabled).toBe(true)
    click("a")
    for (let i = 0; i < 2; i++) {
      click("Type your own answer")
      const input = view.container.querySelector("input")!
      fireEvent.input(input, { target: { value: "  mine " } })
      fireEvent.submit(input.closest("form")!)
    }
    click("Next")
    click("Confirm")
    expect(view.container.textContent).toContain("a, mine")
    expect(view.container.textContent).toContain("(not answered)")
    click("Submit")
    expect(calls.replyToQuestion).toHaveBeenCalledWith({ requestID: "que_1", answers: [["a", "mine"], []] })
    click("Dismiss")
    expect(calls.rejectQuestion).toHaveBeenCalledWith({ requestID: "que_1" })
  })
})

describe("the answer of a turn", () => {
  it("announces a long response in full once the turn stops working, a piece at a time", async () => {
    const text = Array.from({ length: 400 }, (_, i) => `Line ${i} of a long answer, with some words to read.`).join("\n")
    const fixture = createFixture([user("msg_1", "x"), assistant("msg_2", "msg_1", [tool("read", { status: "completed", input: {} }), { type: "text", text }])])
    fixture.setStore("session_status", SID, { type: "busy" })
    const view = mountTurn(fixture, "msg_1", true)
    const live = () => view.container.querySelector<HTMLElement>('[aria-live="polite"]')
    await vi.waitFor(() => expect(view.container.querySelector('[data-component="markdown"]')?.textContent).toContain("Line 0 of"))
    expect(live()).toBeNull()
    fixture.setStore("session_status", SID, { type: "idle" })
    await vi.waitFor(() => expect(live()).not.toBeNull())
    const batches: number[] = []
    const watch = new MutationObserver((records) => batches.push(records.length))
    watch.observe(live()!, { childList: true })
    const already = live()!.children.length
    await vi.waitFor(() => expect(live()!.textContent).toBe(text))
    watch.disconnect()
    const pieces = live()!.children.length
    expect(pieces).toBeGreaterThan(2)
    // each piece went in by itself
    expect(batches).toEqual(Array(pieces - already).fill(1))
  })

  it("keeps the streamed answer's drawn blocks when the turn finishes, adding only what the final copy adds", async () => {
    const fixture = createFixture([user("msg_1", "x"), assistant("msg_2", "msg_1", [tool("read", { status: "completed", input: {} }), { type: "text", text: "First block.\n\nSecond" }])])
    fixture.setStore("session_status", SID, { type: "busy" })
    const [expanded, setExpanded] = createSignal(true)
    const view = render(() => (
      <SessionDataProvider value={fixture.data}>
        <SessionTurn sessionID={SID} messageID="msg_1" stepsExpanded={expanded()} onStepsExpandedToggle={() => {}} />
      </SessionDataProvider>
    ))
    const paragraphs = () => [...view.container.querySelectorAll("p")]
    await vi.waitFor(() => expect(paragraphs().map((p) => p.textContent)).toEqual(["First block.", "Second"]))
    const first = paragraphs()[0]
    expect(view.container.querySelector('[data-slot="turn-steps"] [data-tool="read"]')).not.toBeNull()
    expect(view.container.querySelector('[data-slot="turn-summary"]')).toBeNull()

    // The final copy extends what streamed and the step's end follows it while the turn still
    // works; then the session goes idle and the page folds the steps.
    fixture.setStore("part", "msg_2", 1, "text", "First block.\n\nSecond block, finished.\n")
    fixture.setStore("part", "msg_2", 2, { id: "msg_2_end", messageID: "msg_2", sessionID: SID, type: "step-finish", reason: "stop" } as never)
    await new Promise((resolve) => setTimeout(resolve, 50))
    expect(paragraphs()[0]).toBe(first)
    expect(view.container.querySelectorAll('[data-component="text-part"]')).toHaveLength(0)
    fixture.setStore("session_status", SID, { type: "idle" })
    setExpanded(false)
    const markdown = () => view.container.querySelector('[data-slot="turn-summary"] [data-slot="session-turn-markdown"]')
    await vi.waitFor(() => expect(markdown()?.textContent).toContain("Second block, finished."))
    expect(markdown()!.firstElementChild).toBe(first)
    expect(paragraphs().map((p) => p.textContent)).toEqual(["First block.", "Second block, finished."])
    expect(view.container.querySelector('[data-slot="summary-header"]')?.textContent).toContain("Response")
    // the turn stopped working here: its response is announced
    await vi.waitFor(() => expect(view.container.querySelector('[aria-live="polite"]')?.textContent).toBe("First block.\n\nSecond block, finished.\n"))

    // Opened again, the steps show the tool but not the answer a second time.
    setExpanded(true)
    expect(view.container.querySelector('[data-slot="turn-steps"] [data-tool="read"]')).not.toBeNull()
    expect(view.container.querySelectorAll("p")).toHaveLength(2)
  })
})
