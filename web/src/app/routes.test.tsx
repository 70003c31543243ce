import { cleanup, fireEvent, render, screen } from "@solidjs/testing-library"
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest"
import { PlatformProvider } from "../context/platform"
import { eventStream, fakeServer } from "../context/test-support"
import { createPlatform, type Platform } from "../platform/platform"
import { resetStorageForTests } from "../platform/storage"
import { AppInterface } from "./app-interface"
import { AppBaseProviders } from "./providers"
import { base64Encode } from "../context/routes-directory"

const DIR = "/home/ann/项目"
const T0 = 1_700_000_000_000
const session = (id: string, title: string, at: number) => ({ id, directory: DIR, title, time: { created: at, updated: at } })

function mount(path: string) {
  resetStorageForTests()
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
  })
  const platform = { ...createPlatform({ password: () => null, serverUrl: () => api.url }), fetch: api.fetch } as Platform
  render(() => (
    <PlatformProvider value={platform}>
      <AppBaseProviders>
        <AppInterface defaultUrl={api.url} />
      </AppBaseProviders>
    </PlatformProvider>
  ))
  return { api, stream }
}

describe("routes", () => {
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
    await vi.waitFor(() => expect(location.pathname).toBe(`/${base64Encode(DIR)}/session`))
    await screen.findByText("first")
    expect(api.calls).toContain(`GET /session @${DIR}`)

    stream.send({ directory: DIR, payload: { type: "session.created", properties: { info: session("ses_2", "made with curl", T0 + 5) } } })
    await screen.findByText("made with curl")

    fireEvent.click(screen.getByText("first"))
    await vi.waitFor(() => expect(location.pathname).toBe(`/${base64Encode(DIR)}/session/ses_1`))
    // the session page is a lazily loaded chunk
    await vi.waitFor(() => {
      expect(document.querySelector("#message-msg_1 [data-slot=user-body]")?.textContent).toBe("hello there")
      expect(document.querySelector("[data-slot=session-turn-markdown]")?.textContent?.trim()).toBe("general kenobi")
    }, { timeout: 20000 })
    // reasoning of a finished turn is not shown
    expect(document.body.textContent).not.toContain("thinking")
    stream.end()
  }, 30000)

  it("a directory that does not decode goes home with an error toast", async () => {
    const { stream } = mount("/_w/session")
    await vi.waitFor(() => expect(location.pathname).toBe("/"))
    const toast = await vi.waitFor(() => {
      const el = document.querySelector('[data-component="toast"]')
      expect(el).not.toBeNull()
      return el!.textContent
    })
    expect(toast).toContain("Request failed")
    expect(toast).toContain("Invalid directory in URL.")
    stream.end()
  })

  it("home opens a folder by its path as a project and goes to it", async () => {
    const { stream } = mount("/")
    await screen.findByText("No recent projects")
    fireEvent.input(screen.getByRole("textbox", { name: "Open project" }), { target: { value: ` ${DIR} ` } })
    fireEvent.submit(document.querySelector("[data-slot=home-open]")!)
    await vi.waitFor(() => expect(location.pathname).toBe(`/${base64Encode(DIR)}/session`))
    await screen.findByText("first")
    history.pushState(null, "", "/")
    window.dispatchEvent(new PopStateEvent("popstate"))
    await vi.waitFor(() => expect(document.querySelector(`[data-worktree="${DIR}"]`)).not.toBeNull())
    stream.end()
  })
})
