import { afterEach, describe, expect, it, vi } from "vitest"
import en from "../../i18n/app/en.json"
import { mountContexts } from "../../testing/harness"
import { SessionDataProvider } from "./data"
import { assistant, createFixture, SID, tool, user } from "./fixture"
import { messageInView, SessionPage } from "./session-page"

const appT = (key: string) => (en as Record<string, string>)[key] ?? key
const IDS = ["m1", "m2", "m3", "m4"]
const width = window.innerWidth

afterEach(() => {
  vi.restoreAllMocks()
  Object.defineProperty(window, "innerWidth", { value: width, configurable: true })
  history.replaceState(null, "", location.pathname)
  delete (document as { elementFromPoint?: unknown }).elementFromPoint
})

function anchors(ids: string[], tops: number[]) {
  const scroller = document.createElement("div")
  for (const [i, id] of ids.entries()) {
    const anchor = document.createElement("div")
    anchor.dataset.messageId = id
    anchor.innerHTML = "<p><span>text</span></p>"
    Object.defineProperty(anchor, "offsetTop", { get: () => tops[i] })
    scroller.append(anchor)
  }
  document.body.append(scroller)
  return scroller
}

describe("messageInView", () => {
  it("probes 100 px below the scroller's top at its centre, clamped to the window", () => {
    const scroller = anchors(["a"], [0])
    vi.spyOn(scroller, "getBoundingClientRect").mockReturnValue({ left: 200, top: -300, width: 600, height: 400 } as DOMRect)
    const probe = vi.fn(() => null)
    document.elementFromPoint = probe
    messageInView(scroller)
    expect(probe).toHaveBeenCalledWith(500, 0)
    scroller.remove()
  })

  it.each([
    ["an element inside an anchor", "m2", () => document.querySelector('[data-message-id="m2"] span')],
    ["an element in a shadow root inside an anchor", "m3", () => {
      const host = document.querySelector('[data-message-id="m3"] span')!
      const inner = document.createElement("b")
      ;(host.shadowRoot ?? host.attachShadow({ mode: "open" })).append(inner)
      return inner
    }],
    ["nothing: the last anchor starting above the line", "m2", () => null],
    ["an element outside every anchor", "m2", () => document.body],
  ])("with %s under the point: %s", (_, expected, hit) => {
    const scroller = anchors(["m1", "m2", "m3"], [0, 400, 900])
    Object.defineProperty(scroller, "scrollTop", { get: () => 350 })
    document.elementFromPoint = () => hit() as Element | null
    expect(messageInView(scroller)).toBe(expected)
    scroller.remove()
  })
})

describe("scroll spy on the session page", () => {
  async function mountPage() {
    const fixture = createFixture(IDS.flatMap((id) => [user(id, `question ${id}`), assistant(`a_${id}`, id, [tool("read", { status: "completed", input: {}, output: "" })])]))
    const { command } = await mountContexts({
      children: () => (
        <SessionDataProvider value={fixture.data}>
          <SessionPage sessionID={SID} messagesReady={() => true} hasMoreHistory={() => false} historyLoading={() => false} loadMoreHistory={() => {}} appT={appT} appPlural={(base) => base} />
        </SessionDataProvider>
      ),
    })
    await vi.waitFor(() => expect(document.querySelectorAll("[data-slot='turn-anchor']")).toHaveLength(IDS.length))
    const scroller = document.querySelector<HTMLElement>('[data-slot="session-scroller"]')!
    // jsdom lays nothing out: a timeline taller than its view, read well above the bottom
    let top = 1000
    Object.defineProperty(scroller, "scrollHeight", { get: () => 4000 })
    Object.defineProperty(scroller, "clientHeight", { get: () => 500 })
    Object.defineProperty(scroller, "scrollTop", { get: () => top, set: (v: number) => (top = v) })
    scroller.scrollTo = ((options: ScrollToOptions) => (top = options.top ?? top)) as typeof scroller.scrollTo
    return { command, scroller }
  }
  const expanded = () =>
    IDS.filter((id) => document.querySelector(`[data-message-id="${id}"] [data-slot="steps-trigger"]`)?.getAttribute("aria-expanded") === "true")
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)))

  // Without a spy the active message is the last; Ctrl+Up then goes to the one before it.
  it.each([
    ["a wheel on a wide window makes the turn in view active", 1024, true, "m2", "m1"],
    ["on a narrow window the last turn stays active", 700, true, "m4", "m3"],
    ["a scroll that no gesture caused changes nothing", 1024, false, "m4", "m3"],
  ])("%s", async (_, windowWidth, wheel, active, previous) => {
    Object.defineProperty(window, "innerWidth", { value: windowWidth, configurable: true })
    const { command, scroller } = await mountPage()
    const inView = document.querySelector('[data-message-id="m2"] [data-slot="turn-user"]')!
    document.elementFromPoint = () => inView
    if (wheel) scroller.dispatchEvent(new WheelEvent("wheel", { deltaY: -120, bubbles: true }))
    scroller.scrollTop = 900
    scroller.dispatchEvent(new Event("scroll"))
    await frame()

    command.trigger("steps.toggle")
    await vi.waitFor(() => expect(expanded()).toEqual([active]))
    command.trigger("message.previous")
    await vi.waitFor(() => expect(location.hash).toBe(`#message-${previous}`))
  })

  it("a message hash follows the turn in view, so the next list change does not scroll back to it", async () => {
    const { scroller } = await mountPage()
    history.replaceState(null, "", "#message-m1")
    const inView = document.querySelector('[data-message-id="m3"] [data-slot="turn-user"]')!
    document.elementFromPoint = () => inView
    scroller.dispatchEvent(new WheelEvent("wheel", { deltaY: -120, bubbles: true }))
    scroller.dispatchEvent(new Event("scroll"))
    await vi.waitFor(() => expect(location.hash).toBe("#message-m3"))
  })
})
