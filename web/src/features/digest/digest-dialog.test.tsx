// The digest against the vendor stand-in.
import { cleanup, fireEvent, screen, waitFor } from "@solidjs/testing-library"
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest"
import { startStandin } from "../../../../tools/vendor-standin/server.mjs"
import { mountContexts } from "../../testing/harness"
import { ResearchDigestButton } from "./digest-dialog"
import { createDigestClient, createPreferencesClient, LAST_READ_KEY, READ_DATES_KEY } from "./digest"
import { DialogResearchPreferences } from "./preferences-dialog"

let standin: Awaited<ReturnType<typeof startStandin>>
beforeAll(async () => (standin = await startStandin({ quiet: true })))
afterAll(() => standin.server.close())
beforeEach(() => {
  standin.state.requests.length = 0
  vi.stubGlobal("scrollTo", () => {})
  vi.stubGlobal("matchMedia", (q: string) => ({ media: q, matches: false, addEventListener() {}, removeEventListener() {} }))
})
afterEach(() => {
  cleanup()
  vi.unstubAllGlobals()
})

describe("research digest", () => {
  it("badges the unseen days, shows papers as text with only web links, and marks a chosen day read", async () => {
    localStorage.setItem(LAST_READ_KEY, "2026-12-09")
    localStorage.setItem("zentil_oneapi_auth", JSON.stringify({ username: "demo" }))
    localStorage.setItem("zentil_scholar_onboarded", "true")
    const client = createDigestClient(standin.url + "/scholar-api", (u, i) => fetch(u, i), () => "tok")
    await mountContexts({ children: () => <ResearchDigestButton client={client} /> })
    expect((await screen.findByText("2", { selector: "[data-slot=digest-badge]" })).textContent).toBe("2")

    fireEvent.click(screen.getByLabelText("研究速递"))
    expect(document.querySelector("[data-slot=digest-badge]")).toBeNull()
    await screen.findByText("Central Bank Guidance and Bond Yields")
    // a script in a title stays text, and a javascript: link becomes no link
    const hostile = screen.getByText("<script>alert(1)</script>Inflation Targets")
    expect(hostile.closest("a")).toBeNull()
    expect(document.querySelector(".digest-content script")).toBeNull()
    for (const a of document.querySelectorAll<HTMLAnchorElement>(".digest-content a")) expect(a.href).toMatch(/^https:/)
    // four papers are served; the one with a 50-character abstract is not shown
    expect(screen.queryByText("Too Short")).toBeNull()
    expect(screen.getByText(/共 3 篇匹配论文/)).toBeTruthy()
    expect(screen.getByText("We revisit two-way fixed effects estimators under staggered treatment adoption and show when they fail. We revisit two-way fixed effects estimators under staggered treatment adoption and show when they fail.", { selector: "details p" })).toBeTruthy()

    fireEvent.click(document.querySelector("[data-slot=calendar-trigger]")!)
    // step the month to the fixture's December 2026, whatever today is
    const heading = () => screen.getByText(/^\d+年\d+月$/).textContent!
    for (let i = 0; i < 600 && heading() !== "2026年12月"; i++) {
      const [y, m] = heading().match(/\d+/g)!.map(Number)
      fireEvent.click(screen.getByText(y * 12 + m > 2026 * 12 + 12 ? "◀" : "▶"))
    }
    const day = () => document.querySelector<HTMLElement>('[data-day="2026-12-10"]')!
    await waitFor(() => expect(day().querySelector("[data-unread]")).not.toBeNull())
    fireEvent.click(day())
    expect(JSON.parse(localStorage.getItem(READ_DATES_KEY)!)).toEqual(["2026-12-10"])
    // the stand-in answers in this process: at the load of two full runs the request took over 30 s
    await waitFor(() => expect(standin.state.requests.some((r) => r.query.date === "2026-12-10")).toBe(true), { timeout: 90_000 })
    const digest = standin.state.requests.find((r) => r.path === "/scholar-api/api/digest")!
    expect(digest.query).toMatchObject({ days: "7", user_id: "demo" })
    for (const call of standin.state.requests) {
      expect(call.headers["x-zentil-token"]).toBe("tok")
      expect(call.headers.authorization).toBeUndefined()
    }
  })
})

describe("digest preferences", () => {
  const open = async (userId: string, fetcher: typeof fetch = (u, i) => fetch(u, i)) => {
    const { dialog } = await mountContexts()
    const client = createPreferencesClient(standin.url + "/scholar-api", fetcher, () => "tok")
    const saved = vi.fn()
    dialog.show(() => <DialogResearchPreferences client={client} userId={userId} onSaved={saved} />)
    await screen.findByText("订阅偏好设置")
    return { saved }
  }

  it("without a user id closes on save and sends nothing", async () => {
    const { saved } = await open("")
    await waitFor(() => expect(standin.state.requests.map((r) => r.path)).toEqual(["/scholar-api/api/journals"]))
    fireEvent.click(screen.getByText("保存偏好"))
    await waitFor(() => expect(screen.queryByText("订阅偏好设置")).toBeNull())
    expect(saved).not.toHaveBeenCalled()
    expect(standin.state.requests.filter((r) => r.method === "POST")).toEqual([])
  })

  it("saves the chosen topics with their keywords and the chosen journals", async () => {
    const { saved } = await open("demo")
    fireEvent.click(await screen.findByText("货币政策"))
    fireEvent.click(screen.getByText(/^期刊选择/))
    // the stand-in answers in this process, slowly when the machine is loaded
    fireEvent.click(await screen.findByText("Econometrica", {}, { timeout: 90_000 }))
    await waitFor(() => expect(screen.getByText("已选 1 个主题，1 本期刊")).toBeTruthy(), { timeout: 90_000 })
    fireEvent.click(screen.getByText("保存偏好"))
    await waitFor(() => expect(saved).toHaveBeenCalledOnce())
    const post = standin.state.requests.find((r) => r.method === "POST")!
    expect(post.query).toEqual({ user_id: "demo" })
    expect(post.body.topics).toEqual([{ name: "货币政策", keywords_en: ["monetary policy", "interest rate", "central bank", "inflation targeting", "quantitative easing"], keywords_zh: ["货币政策", "利率", "央行", "通胀目标", "量化宽松"] }])
    expect(post.body.preferred_journals).toEqual(["Econometrica"])
  })

  it("keeps the choices made while the saved ones load", async () => {
    let answer!: () => void
    let delivered = false
    const held = new Promise<void>((resolve) => (answer = resolve))
    const { saved } = await open("late", async (u, i) => {
      const reply = await fetch(u, i)
      if (!String(u).includes("/api/topics")) return reply
      const body = await reply.text()
      await held
      delivered = true
      return new Response(body, { status: reply.status, headers: reply.headers })
    })
    fireEvent.click(await screen.findByText("货币政策"))
    fireEvent.click(screen.getByText(/^期刊选择/))
    fireEvent.click(await screen.findByText("Econometrica", {}, { timeout: 90_000 }))
    answer()
    // the saved preferences (none) arrive after the clicks and change nothing
    await waitFor(() => expect(delivered).toBe(true), { timeout: 90_000 })
    await new Promise((resolve) => setTimeout(resolve, 50))
    expect(screen.getByText("已选 1 个主题，1 本期刊")).toBeTruthy()
    fireEvent.click(screen.getByText("保存偏好"))
    await waitFor(() => expect(saved).toHaveBeenCalledOnce(), { timeout: 90_000 })
    expect(standin.state.requests.find((r) => r.method === "POST")!.body.preferred_journals).toEqual(["Econometrica"])
  })
})
