import { cleanup, fireEvent, render, screen } from "@solidjs/testing-library"
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest"
import { PlatformProvider } from "../context/platform"
import { eventStream, fakeServer, HttpError, type Handler } from "../context/test-support"
import { createPlatform, type Platform } from "../platform/platform"
import { resetStorageForTests } from "../platform/storage"
import { AppInterface } from "./app-interface"
import { AppBaseProviders } from "./providers"
import { base64Encode } from "../context/routes-directory"
import { press } from "../testing/harness"
import { emitDeepLinks, resetDeepLinksForTests } from "../features/titlebar/deep-links"
import { keybindSignature, parseKeybind } from "../ui/keybind"

const DIR = "/home/ann/项目"
const T0 = 1_700_000_000_000
const session = (id: string, title: string, at: number) => ({ id, directory: DIR, title, time: { created: at, updated: at } })

const waitFor = <T,>(fn: () => T) => vi.waitFor(fn)
const LOCAL = "http://127.0.0.1:4096"

function mount(path: string, options: { picked?: string[]; url?: string; routes?: Record<string, Handler> } = {}) {
  resetStorageForTests()
  localStorage.clear()
  // past the first-run welcome
  localStorage.setItem("agentry.global.dat:onboarding", JSON.stringify({ onboarded: true, demoMode: false }))
  history.replaceState(null, "", path)
  const stream = eventStream()
  const api = fakeServer({
    "GET /global/event": () => stream.response(),
    "GET /global/health": () => ({ healthy: true }),
    "GET /path": ({ directory }) => ({ state: "", config: "", worktree: directory ?? "", directory: directory ?? "", home: "/home/ann" }),
    "GET /global/config": () => ({}),
    "GET /project": () => [],
    "GET /project/current": () => ({ id: "p1", worktree: DIR }),
    "GET /provider": () => ({ all: [], connected: [], default: {} }),
    "GET /provider/auth": () => ({}),
    "GET /agent": () => [],
    "GET /config": () => ({}),
    "GET /command": () => [],
    "GET /session/status": () => ({}),
    "GET /mcp": () => ({}),
    "GET /lsp": () => [],
    "GET /vcs": () => ({}),
    "GET /permission": () => [],
    "GET /question": () => [],
    "GET /session": () => [session("ses_1", "first", T0)],
    "GET /find/file": ({ url }) => [`${url.searchParams.get("query")}-match`],
    "GET /file": () => [],
    "GET /session/ses_1/diff": () => [],
    "GET /session/ses_1/message": () => [
      { info: { id: "msg_1", sessionID: "ses_1", role: "user", time: { created: T0 } }, parts: [{ id: "prt_1", messageID: "msg_1", type: "text", text: "hello there" }] },
      {
        info: { id: "msg_2", sessionID: "ses_1", role: "assistant", parentID: "msg_1", time: { created: T0 + 1, completed: T0 + 2 } },
        parts: [
          { id: "prt_2", messageID: "msg_2", type: "reasoning", text: "thinking" },
          { id: "prt_3", messageID: "msg_2", type: "text", text: "general kenobi" },
        ],
      },
    ],
    ...options.routes,
  })
  const url = options.url ?? api.url
  const platform = {
    ...createPlatform({ password: () => null, serverUrl: () => url }),
    fetch: api.fetch,
    openDirectoryPickerDialog: async () => options.picked ?? null,
  } as Platform
  render(() => (
    <PlatformProvider value={platform}>
      <AppBaseProviders>
        <AppInterface defaultUrl={url} />
      </AppBaseProviders>
    </PlatformProvider>
  ))
  return { api, stream }
}

describe("routes", () => {
  // The session page's lazily loaded chunks are transformed once, before the tests: on a loaded
  // machine that alone took most of a test's time.
  beforeAll(() => Promise.all([import("./routes/session"), import("./routes/session-conversation")]), 300_000)
  beforeEach(() => {
    cleanup()
    // jsdom has no scrolling; the router scrolls after each navigation
    vi.spyOn(window, "scrollTo").mockImplementation(() => {})
  })
  afterEach(() => {
    cleanup()
    history.replaceState(null, "", "/")
  })

  it("a project route opens the session list of its non-ASCII directory, live from the event stream, and a session's conversation", async () => {
    const { api, stream } = mount(`/${base64Encode(DIR)}`)
    await waitFor(() => expect(location.pathname).toBe(`/${base64Encode(DIR)}/session`))
    await waitFor(() => expect(document.querySelector(`[data-slot="rail-project"][data-worktree="${DIR}"]`)).not.toBeNull())
    // a first run shows the sidebar
    await waitFor(() => expect(document.querySelector('[data-component="sidebar"]')).not.toBeNull())
    await screen.findByText("first")
    expect(api.calls).toContain(`GET /session @${DIR}`)

    stream.send({ directory: DIR, payload: { type: "session.created", properties: { info: session("ses_2", "made with curl", T0 + 5) } } })
    await screen.findByText("made with curl")

    fireEvent.click(screen.getByText("first"))
    await waitFor(() => expect(location.pathname).toBe(`/${base64Encode(DIR)}/session/ses_1`))
    await waitFor(() => {
      expect(document.querySelector("#message-msg_1 [data-slot=user-body]")?.textContent).toBe("hello there")
      expect(document.querySelector("[data-slot=session-turn-markdown]")?.textContent?.trim()).toBe("general kenobi")
    })
    // reasoning of a finished turn is not shown
    expect(document.body.textContent).not.toContain("thinking")
    stream.end()
  })

  it("a directory that does not decode goes home with an error toast", async () => {
    const { stream } = mount("/_w/session")
    await waitFor(() => expect(location.pathname).toBe("/"))
    const toast = await waitFor(() => {
      const el = document.querySelector('[data-component="toast"]')
      expect(el).not.toBeNull()
      return el!.textContent
    })
    expect(toast).toContain("Request failed")
    expect(toast).toContain("Invalid directory in URL.")
    stream.end()
  })

  it("home opens every chosen folder without the safety notice and shows the last one", async () => {
    const OTHER = "/home/ann/other"
    const { stream } = mount("/", { picked: [OTHER, DIR], url: LOCAL })
    const open = await waitFor(() => {
      const el = document.querySelector<HTMLElement>("[data-action=home-open-project]")
      expect(el).not.toBeNull()
      return el!
    })
    fireEvent.click(open)
    await waitFor(() => expect(location.pathname).toBe(`/${base64Encode(DIR)}/session`))
    expect(document.querySelector('[data-component="safety-notice"]')).toBeNull()
    const rail = () => [...document.querySelectorAll<HTMLElement>('[data-slot="rail-project"]')].map((el) => el.dataset.worktree)
    await waitFor(() => expect(rail().sort()).toEqual([DIR, OTHER].sort()))
    stream.end()
  })

  it("with a remote server the folder dialog is used, and its choice goes through the safety notice", async () => {
    const { stream } = mount("/", { picked: [DIR] })
    await waitFor(() => expect(document.querySelector("[data-action=home-open-project]")).not.toBeNull())
    press("o", { ctrl: true })
    const search = await waitFor(() => {
      const el = document.querySelector<HTMLInputElement>("[data-slot=directory-search]")
      expect(el).not.toBeNull()
      return el!
    })
    fireEvent.input(search, { target: { value: "proj" } })
    const row = await waitFor(() => {
      const el = document.querySelector<HTMLElement>('[data-slot=directory-row][data-path="/home/ann/proj-match"]')
      expect(el).not.toBeNull()
      return el!
    })
    fireEvent.click(row)
    const confirm = await waitFor(() => {
      const el = document.querySelector<HTMLElement>("[data-action=safety-confirm]")
      expect(el).not.toBeNull()
      return el!
    })
    expect(document.body.textContent).toContain("首次打开此目录，请阅读以下提醒")
    fireEvent.click(confirm)
    await waitFor(() => expect(location.pathname).toBe(`/${base64Encode("/home/ann/proj-match")}/session`))
    expect(JSON.parse(localStorage.getItem("zentil_safety_confirmed_dirs") ?? "[]")).toEqual(["/home/ann/proj-match"])
    stream.end()
  })

  it("a zentil:// link asks before a new folder as a click does: Escape leaves it closed, the button opens it, a confirmed one opens at once", async () => {
    resetDeepLinksForTests()
    const NEW = "/home/ann/链接 a&b"
    const link = (directory: string) => `zentil://open-project?directory=${encodeURIComponent(directory)}`
    const notice = () => document.querySelector('[data-component="safety-notice"]')
    const rail = () => [...document.querySelectorAll<HTMLElement>('[data-slot="rail-project"]')].map((el) => el.dataset.worktree)
    // a link of the program's start waits for the frame
    emitDeepLinks([link(NEW)])
    const { stream } = mount("/", { url: LOCAL })
    await waitFor(() => expect(notice()).not.toBeNull())
    press("Escape")
    await waitFor(() => expect(notice()).toBeNull())
    await new Promise((r) => setTimeout(r, 200))
    expect(location.pathname).toBe("/")
    expect(rail()).not.toContain(NEW)
    expect(localStorage.getItem("zentil_safety_confirmed_dirs")).toBeNull()

    emitDeepLinks([link(NEW)])
    const confirm = await waitFor(() => {
      const el = document.querySelector<HTMLElement>("[data-action=safety-confirm]")
      expect(el).not.toBeNull()
      return el!
    })
    fireEvent.click(confirm)
    await waitFor(() => expect(location.pathname).toBe(`/${base64Encode(NEW)}/session`))
    expect(JSON.parse(localStorage.getItem("zentil_safety_confirmed_dirs") ?? "[]")).toEqual([NEW])
    await waitFor(() => expect(rail()).toContain(NEW))

    localStorage.setItem("zentil_safety_confirmed_dirs", JSON.stringify([NEW, DIR]))
    emitDeepLinks([link(DIR)])
    await waitFor(() => expect(location.pathname).toBe(`/${base64Encode(DIR)}/session`))
    expect(notice()).toBeNull()
    stream.end()
  })

  // Every command of the application's table, registered while a session is open: id, default
  // keybind and slash name, as the registry records them in its catalogue.
  const TABLE: [id: string, keybind: string, slash?: string][] = [
    ["sidebar.toggle", "mod+b"],
    ["project.open", "mod+o"],
    ["provider.connect", ""],
    ["server.switch", ""],
    ["settings.open", "mod+comma"],
    ["session.previous", "alt+arrowup"],
    ["session.next", "alt+arrowdown"],
    ["session.previous.unseen", "shift+alt+arrowup"],
    ["session.next.unseen", "shift+alt+arrowdown"],
    ["session.archive", "mod+shift+backspace"],
    ["workspace.new", "mod+shift+w"],
    ["session.new", "mod+shift+s", "new"],
    ["file.open", "mod+p", "open"],
    ["context.addSelection", "mod+shift+l"],
    ["terminal.toggle", "ctrl+`", "terminal"],
    ["review.toggle", "mod+shift+r"],
    ["terminal.new", "ctrl+alt+t"],
    ["steps.toggle", "mod+e", "steps"],
    ["message.previous", "mod+arrowup"],
    ["message.next", "mod+arrowdown"],
    ["model.choose", "mod+'", "model"],
    ["mcp.toggle", "mod+;", "mcp"],
    ["agent.cycle", "mod+.", "agent"],
    ["agent.cycle.reverse", "shift+mod+."],
    ["model.variant.cycle", "shift+mod+d"],
    ["permissions.autoaccept", "mod+shift+a"],
    ["session.undo", "", "undo"],
    ["session.redo", "", "redo"],
    ["session.compact", "", "compact"],
    ["session.fork", "", "fork"],
    ["session.share", "", "share"],
    ["session.unshare", "", "unshare"],
    ["language.cycle", ""],
  ]
  const signatures = (text: string | undefined) => parseKeybind(text).map(keybindSignature).sort()

  it("a session page has every command of the table with its keybind and slash name", async () => {
    const { stream } = mount(`/${base64Encode(DIR)}/session/ses_1`)
    const catalog = () => JSON.parse(localStorage.getItem("agentry.global.dat:command.catalog.v1") ?? "{}") as Record<string, { keybind?: string; slash?: string }>
    await vi.waitFor(() => expect(document.querySelector("#message-msg_1")).not.toBeNull(), { timeout: 60000 })
    await waitFor(() => expect(Object.keys(catalog())).toEqual(expect.arrayContaining(TABLE.map(([id]) => id))))
    const seen = TABLE.map(([id]) => [id, signatures(catalog()[id].keybind), catalog()[id].slash ?? ""])
    expect(seen).toEqual(TABLE.map(([id, keybind, slash]) => [id, signatures(keybind), slash ?? ""]))
    // the palette's own keybind opens the command list
    press("p", { ctrl: true, shift: true })
    await waitFor(() => expect(document.querySelector('[role="dialog"]')).not.toBeNull())
    stream.end()
  }, 90000)

  it("the palette lists every matching command, then the files", async () => {
    const { stream } = mount(`/${base64Encode(DIR)}/session/ses_1`)
    await vi.waitFor(() => expect(document.querySelector("#message-msg_1")).not.toBeNull(), { timeout: 60000 })
    press("p", { ctrl: true, shift: true })
    const search = await waitFor(() => document.querySelector<HTMLInputElement>('[data-slot="palette-search"]')!)
    // a letter nearly every command holds; the file search answers "<query>-match"
    fireEvent.input(search, { target: { value: "e" } })
    await waitFor(() => expect(document.querySelector('[data-slot="palette-file"]')).not.toBeNull())
    const rows = [...document.querySelectorAll('[data-slot="list-item"]')].map((el) => (el.querySelector('[data-slot="palette-file"]') ? "file" : "command"))
    expect(rows.filter((r) => r === "command").length).toBeGreaterThan(10)
    expect(rows.slice(rows.indexOf("file"))).toEqual(["file"])
    stream.end()
  }, 90000)

  it("undo on a busy session stops it, waits for the stop to settle, then reverts and puts the text back", async () => {
    // jsdom's ranges have no layout; the editor asks for one when it restores the caret
    Range.prototype.getBoundingClientRect ??= () => new DOMRect()
    let idle = false
    const streamRef: { send?: ReturnType<typeof eventStream>["send"] } = {}
    const reverted: unknown[] = []
    const { api, stream } = mount(`/${base64Encode(DIR)}/session/ses_1`, {
      routes: {
        "GET /session/status": () => ({ ses_1: { type: "busy" } }),
        "POST /session/ses_1/abort": () => {
          // the server winds the turn down a moment after it answered the abort
          setTimeout(() => {
            idle = true
            streamRef.send?.({ directory: DIR, payload: { type: "session.status", properties: { sessionID: "ses_1", status: { type: "idle" } } } })
          }, 300)
          return true
        },
        "POST /session/ses_1/revert": ({ body }) => {
          if (!idle) throw new HttpError(400, { name: "BusyError", data: { message: "Session ses_1 is busy" } })
          reverted.push(body)
          return { ...session("ses_1", "first", T0), revert: { messageID: "msg_1" } }
        },
      },
    })
    streamRef.send = stream.send
    await vi.waitFor(() => expect(document.querySelector("#message-msg_1")).not.toBeNull(), { timeout: 60000 })
    press("p", { ctrl: true, shift: true })
    const search = await waitFor(() => document.querySelector<HTMLInputElement>('[data-slot="palette-search"]')!)
    fireEvent.input(search, { target: { value: "Undo" } })
    const row = await waitFor(() => {
      const el = [...document.querySelectorAll<HTMLElement>('[data-slot="palette-command"]')].find((e) => e.textContent?.startsWith("Undo"))
      expect(el).toBeDefined()
      return el!
    })
    fireEvent.click(row)
    await waitFor(() => expect(reverted).toEqual([{ messageID: "msg_1" }]))
    expect(api.calls.filter((c) => c.startsWith("POST /session/ses_1/"))).toEqual([
      `POST /session/ses_1/abort @${DIR}`,
      `POST /session/ses_1/revert @${DIR}`,
    ])
    expect(document.body.textContent).not.toContain("is busy")
    await waitFor(() => expect(document.querySelector('[data-component="prompt-input"]')?.textContent).toContain("hello there"))
    stream.end()
  }, 90000)

  it("closing the open project takes it out of the rail for good and goes home", async () => {
    const { stream } = mount(`/${base64Encode(DIR)}`)
    const railItem = () => document.querySelector(`[data-slot="rail-project"][data-worktree="${DIR}"]`)
    await waitFor(() => expect(railItem()).not.toBeNull())
    const trigger = await waitFor(() => {
      const el = document.querySelector<HTMLElement>('[data-slot="project-menu"]')
      expect(el).not.toBeNull()
      return el!
    })
    trigger.focus()
    fireEvent.keyDown(trigger, { key: "Enter" })
    const close = await waitFor(() => {
      const el = document.querySelector<HTMLElement>('[data-action="close-project"]')
      expect(el).not.toBeNull()
      return el!
    })
    fireEvent.keyDown(close, { key: "Enter" })
    await waitFor(() => expect(location.pathname).toBe("/"))
    // the page on its way home must not take the closed folder back
    await new Promise((r) => setTimeout(r, 300))
    expect(railItem()).toBeNull()
    stream.end()
  })

  it("a session shows its title row, the title bar's file search for its project, and its context tab", async () => {
    const { stream } = mount(`/${base64Encode(DIR)}/session/ses_1`)
    await vi.waitFor(() => expect(document.querySelector("#message-msg_1")).not.toBeNull(), { timeout: 60000 })
    await waitFor(() => expect(document.querySelector('[data-component="session-title-row"]')?.textContent).toBe("first"))
    const search = await waitFor(() => {
      const el = document.querySelector<HTMLElement>('#agentry-titlebar-center [data-action="session-search"]')
      expect(el).not.toBeNull()
      return el!
    })
    expect(search.textContent).toContain("Search 项目")
    expect(search.getAttribute("aria-label")).toBe("Search files")
    fireEvent.click(document.querySelector<HTMLElement>('#agentry-titlebar-right [data-action="context-usage"]')!)
    const tab = await waitFor(() => {
      const el = document.querySelector<HTMLElement>('[data-component="session-context-tab"]')
      expect(el).not.toBeNull()
      return el!
    })
    const stat = (label: string) => [...tab.querySelectorAll("[data-slot=context-stats] > div")].find((d) => d.querySelector("dt")?.textContent === label)?.querySelector("dd")?.textContent
    expect([stat("Session"), stat("Messages"), stat("User Messages"), stat("Assistant Messages")]).toEqual(["first", "2", "1", "1"])
    expect(tab.querySelectorAll("[data-slot=context-raw] details")).toHaveLength(2)
    // the tab's label carries the usage ring
    expect(document.querySelector('[data-slot="context-tab"] [data-component="context-usage"] [data-component="progress-circle"]')).not.toBeNull()
    stream.end()
  }, 90000)
})
