import { afterEach, beforeEach, describe, expect, it, vi } from "vitest"
import en from "../../i18n/app/en.json"
import { mountContexts } from "../../testing/harness"
import { SessionDataProvider } from "./data"
import { assistant, createFixture, SID, user } from "./fixture"
import { SessionPage } from "./session-page"
import { RELEASE_AFTER_MS } from "./turn-release"

const appT = (key: string) => (en as Record<string, string>)[key] ?? key
const IDS = ["m1", "m2", "m3", "m4"]

// The page's intersection observer, driven by the test: `report` says whether a turn is near the view.
let watched: { callback: IntersectionObserverCallback; targets: Set<Element> } | undefined
class FakeObserver {
  constructor(callback: IntersectionObserverCallback) {
    watched = { callback, targets: new Set() }
  }
  observe(el: Element) {
    watched!.targets.add(el)
  }
  unobserve(el: Element) {
    watched!.targets.delete(el)
  }
  disconnect() {
    watched!.targets.clear()
  }
}
const anchor = (id: string) => document.querySelector<HTMLElement>(`[data-message-id="${id}"]`)!
function report(id: string, near: boolean) {
  const target = anchor(id)
  expect(watched!.targets.has(target)).toBe(true)
  watched!.callback([{ target, isIntersecting: near } as unknown as IntersectionObserverEntry], watched as never)
}
const released = () => IDS.filter((id) => anchor(id).querySelector('[data-slot="turn-released"]'))

beforeEach(() => {
  vi.stubGlobal("IntersectionObserver", FakeObserver)
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] })
})
let unmount: (() => void) | undefined
afterEach(() => {
  unmount?.()
  vi.useRealTimers()
  vi.unstubAllGlobals()
  vi.restoreAllMocks()
  document.getSelection()?.removeAllRanges()
  history.replaceState(null, "", location.pathname)
  watched = undefined
})

async function mountPage() {
  const fixture = createFixture(IDS.flatMap((id) => [user(id, `question ${id}`), assistant(`a_${id}`, id, [{ type: "text", text: `answer of ${id}` }])]))
  const { command, view } = await mountContexts({
    children: () => (
      <SessionDataProvider value={fixture.data}>
        <SessionPage sessionID={SID} messagesReady={() => true} hasMoreHistory={() => false} historyLoading={() => false} loadMoreHistory={() => {}} appT={appT} appPlural={(base) => base} />
      </SessionDataProvider>
    ),
  })
  await vi.waitFor(() => expect(document.querySelectorAll("[data-slot='turn-anchor'] [data-component='session-turn']")).toHaveLength(IDS.length))
  unmount = view.unmount
  // jsdom lays nothing out: every anchor is 640 px high
  for (const id of IDS) Object.defineProperty(anchor(id), "offsetHeight", { get: () => 640, configurable: true })
  return { command }
}

describe("turns far from the view", () => {
  it("are released after a while away: the anchor keeps its place and height, and the turn comes back near the view", async () => {
    await mountPage()
    report("m1", false)
    report("m2", false)
    vi.advanceTimersByTime(RELEASE_AFTER_MS / 2)
    report("m2", true) // back before its time: kept
    vi.advanceTimersByTime(RELEASE_AFTER_MS)
    await vi.waitFor(() => expect(released()).toEqual(["m1"]))
    const block = anchor("m1").querySelector<HTMLElement>('[data-slot="turn-released"]')!
    expect(block.style.height).toBe("640px")
    expect(anchor("m1").id).toBe("message-m1")
    expect(anchor("m1").textContent).not.toContain("question m1")

    report("m1", true)
    await vi.waitFor(() => expect(anchor("m1").textContent).toContain("question m1"))
    expect(released()).toEqual([])
    // drawn again, it keeps the height it held until its content is as tall
    expect(anchor("m1").style.minHeight).toBe("640px")
    vi.advanceTimersByTime(1000)
    expect(anchor("m1").style.minHeight).toBe("640px")
    Object.defineProperty(anchor("m1").querySelector('[data-component="session-turn"]'), "offsetHeight", { get: () => 640 })
    vi.advanceTimersByTime(400)
    await vi.waitFor(() => expect(anchor("m1").style.minHeight).toBe(""))
  })

  it("keep the latest turn and the one holding the selection", async () => {
    await mountPage()
    const range = document.createRange()
    range.selectNodeContents(anchor("m2").querySelector('[data-slot="turn-user"]')!)
    document.getSelection()!.addRange(range)
    for (const id of IDS) report(id, false)
    vi.advanceTimersByTime(RELEASE_AFTER_MS)
    await vi.waitFor(() => expect(released()).toEqual(["m1", "m3"]))

    // the selection gone, the turn goes at its next look
    document.getSelection()!.removeAllRanges()
    vi.advanceTimersByTime(RELEASE_AFTER_MS)
    await vi.waitFor(() => expect(released()).toEqual(["m1", "m2", "m3"]))
  })

  it("are reached by the message keys: the anchor is scrolled to and the turn drawn again as it comes near", async () => {
    const { command } = await mountPage()
    for (const id of IDS) report(id, false)
    vi.advanceTimersByTime(RELEASE_AFTER_MS)
    await vi.waitFor(() => expect(released()).toEqual(["m1", "m2", "m3"]))
    const scroller = document.querySelector<HTMLElement>('[data-slot="session-scroller"]')!
    const scrolled = vi.fn()
    scroller.scrollTo = scrolled as typeof scroller.scrollTo

    command.trigger("message.previous")
    await vi.waitFor(() => expect(location.hash).toBe("#message-m3"))
    expect(scrolled).toHaveBeenCalled()
    report("m3", true)
    await vi.waitFor(() => expect(anchor("m3").textContent).toContain("answer of m3"))
    // navigated to, it stays while away
    report("m3", false)
    vi.advanceTimersByTime(2 * RELEASE_AFTER_MS)
    expect(released()).toEqual(["m1", "m2"])
  })
})
