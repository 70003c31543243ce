// The profile dialog against the vendor stand-in: what it shows and what it sends.
import { cleanup, fireEvent, screen, waitFor } from "@solidjs/testing-library"
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest"
import { startStandin } from "../../../../tools/vendor-standin/server.mjs"
import { mountContexts } from "../../testing/harness"
import { AUTH_STORAGE_KEY } from "../auth/types"
import { UserProfileDialog } from "./profile-dialog"
import { vendorServiceUrls } from "./vendor"

let standin: Awaited<ReturnType<typeof startStandin>>
beforeAll(async () => (standin = await startStandin({ quiet: true })))
afterAll(() => standin.server.close())
beforeEach(() => {
  localStorage.clear()
  vi.stubGlobal("scrollTo", () => {})
  vi.stubGlobal("matchMedia", (q: string) => ({ media: q, matches: false, addEventListener() {}, removeEventListener() {} }))
})
afterEach(() => {
  cleanup()
  vi.unstubAllGlobals()
  vi.useRealTimers()
})

const demo = () => standin.state.users.get("demo")!
const signIn = () =>
  localStorage.setItem(AUTH_STORAGE_KEY, JSON.stringify({ username: "demo", token: demo().token, loginTime: Date.now(), quota: 2_345_678, usedQuota: 1_000 }))

async function open(deps: Parameters<typeof UserProfileDialog>[0]["deps"] = {}) {
  const { dialog } = await mountContexts({ platform: { writeMemoryState: async () => {} } })
  dialog.show(() => <UserProfileDialog deps={{ urls: vendorServiceUrls(standin.url), fetch: (u, i) => fetch(u, i), storage: localStorage, ...deps }} />)
}

describe("profile dialog", () => {
  it("shows the stored credits, reads the inbox and marks one message read with the vendor token only", async () => {
    signIn()
    standin.state.requests.length = 0
    await open()
    expect((await screen.findByText("2.3K", { selector: "[data-slot=credits-remaining]" })).textContent).toBe("2.3K")
    expect(screen.getByText("1", { selector: "[data-slot=credits-used]" })).toBeTruthy()
    // the inbox opens by itself since two of its messages are unread; HTML in titles stays text
    const hostile = await screen.findByText("<img src=x onerror=alert(1)>系统维护通知")
    expect(document.querySelector("[data-slot=profile-messages] img")).toBeNull()
    expect(screen.getByText("2", { selector: "[data-slot=messages-unread]" })).toBeTruthy()

    // a read message only expands; an unread one is marked read
    fireEvent.click(screen.getByText("积分使用说明"))
    fireEvent.click(hostile)
    await waitFor(() => expect(standin.state.requests.some((r) => r.path === "/msg-api/messages/2/read")).toBe(true))
    expect(screen.getByText("1", { selector: "[data-slot=messages-unread]" })).toBeTruthy()

    const vendorCalls = standin.state.requests
    expect(vendorCalls.map((r) => `${r.method} ${r.path}`).sort()).toEqual(["GET /msg-api/messages", "POST /msg-api/messages/2/read", "POST /sms-api/user-info"])
    for (const call of vendorCalls) {
      expect(call.headers["x-zentil-token"]).toBe(demo().token)
      expect(call.headers.authorization).toBeUndefined()
    }
  })

  it("without a token shows only the signed-out text and sends nothing", async () => {
    standin.state.requests.length = 0
    await open()
    await screen.findByText("Not signed in")
    expect(standin.state.requests).toEqual([])
  })

  it("signing out removes the record and reloads one second later", async () => {
    signIn()
    const reload = vi.fn()
    await open({ reload, fetch: async () => new Response("{}") })
    vi.useFakeTimers()
    fireEvent.click(await screen.findByText("Sign out"))
    expect(localStorage.getItem(AUTH_STORAGE_KEY)).toBeNull()
    vi.advanceTimersByTime(999)
    expect(reload).not.toHaveBeenCalled()
    vi.advanceTimersByTime(1)
    expect(reload).toHaveBeenCalledOnce()
  })
})
