// The jump to the latest has somewhere to go only while content lies below the view.
import { createRoot } from "solid-js"
import { describe, expect, it } from "vitest"
import { createAutoScroll } from "./auto-scroll"

function scroller(height: number, client: number, top: number) {
  const el = document.createElement("div")
  const box = { height, client, top }
  Object.defineProperty(el, "scrollHeight", { get: () => box.height })
  Object.defineProperty(el, "clientHeight", { get: () => box.client })
  Object.defineProperty(el, "scrollTop", { get: () => box.top, set: (v: number) => (box.top = Math.min(v, box.height - box.client)) })
  return { el, box }
}

describe("createAutoScroll: content below the view", () => {
  it.each([
    ["a timeline that cannot scroll", 500, 500, 0, false],
    ["a view at the bottom", 2000, 500, 1500, false],
    ["a view within the threshold of the bottom", 2000, 500, 1492, false],
    ["a view scrolled up", 2000, 500, 900, true],
  ] as const)("%s", (_, height, client, top, away) => {
    createRoot((dispose) => {
      const auto = createAutoScroll({ working: () => true })
      const { el } = scroller(height, client, top)
      auto.scrollRef(el)
      auto.pause()
      expect(auto.userScrolled()).toBe(true)
      expect(auto.awayFromBottom()).toBe(away)
      dispose()
    })
  })

  it("follows the scroll position as the user moves", () => {
    createRoot((dispose) => {
      const auto = createAutoScroll({ working: () => true })
      const { el, box } = scroller(2000, 500, 1500)
      auto.scrollRef(el)
      box.top = 400
      el.dispatchEvent(new Event("scroll"))
      expect(auto.awayFromBottom()).toBe(true)
      box.top = 1500
      el.dispatchEvent(new Event("scroll"))
      expect(auto.awayFromBottom()).toBe(false)
      dispose()
    })
  })
})
