import { cleanup, render } from "@solidjs/testing-library"
import { createSignal } from "solid-js"
import { afterEach, describe, expect, it, vi } from "vitest"
import { CycleLabel, graphemes } from "./cycle-label"

afterEach(() => {
  cleanup()
  vi.useRealTimers()
  vi.restoreAllMocks()
})

const root = () => document.querySelector<HTMLElement>('[data-component="cycle-label"]')!
const letters = (state: string | null) =>
  [...root().querySelectorAll<HTMLElement>('[data-slot="cycle-letter"]')]
    .filter((el) => (el.dataset.state ?? null) === state)
    .map((el) => ({ text: el.textContent || el.dataset.char, index: el.dataset.index, delay: el.style.animationDelay }))

// jsdom lays nothing out: each cycle-text box is as wide as 8 px per letter.
function fakeWidths() {
  vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
    const box = this.dataset.component === "cycle-label" ? this.querySelector<HTMLElement>('[data-slot="cycle-text"]:not([data-leaving])') : this
    const width = 8 * (box?.querySelectorAll('[data-slot="cycle-letter"]').length ?? 0)
    return { x: 0, y: 0, top: 0, left: 0, bottom: 16, right: width, width, height: 16, toJSON: () => ({}) } as DOMRect
  })
}

describe("CycleLabel", () => {
  it.each([
    ["High", ["H", "i", "g", "h"]],
    ["e\u0301t\u00e9", ["e\u0301", "t", "\u00e9"]],
    ["👍🏽 ok", ["👍🏽", " ", "o", "k"]],
    ["🇨🇳", ["🇨🇳"]],
  ])("splits %j into grapheme clusters, one indexed element each", (text, clusters) => {
    expect(graphemes(text)).toEqual(clusters)
    render(() => <CycleLabel value={text} />)
    expect(letters(null)).toEqual(clusters.map((c, i) => ({ text: c, index: String(i), delay: "" })))
    expect(root().textContent).toBe(text)
  })

  it("on a change the old letters leave, the width moves to the new text's, the new letters enter 30 ms apart, then all settles", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "requestAnimationFrame", "cancelAnimationFrame"] })
    fakeWidths()
    const [value, setValue] = createSignal("Default")
    render(() => <CycleLabel value={value()} />)
    expect(root().style.width).toBe("")

    setValue("Low")
    // the old text leaves from an attribute, so the label reads as the new value alone
    expect(root().textContent).toBe("Low")
    expect(letters("exit").map((l) => l.text).join("")).toBe("Default")
    expect(letters("enter")).toEqual([
      { text: "L", index: "0", delay: "0ms" },
      { text: "o", index: "1", delay: "30ms" },
      { text: "w", index: "2", delay: "60ms" },
    ])
    expect(root().style.width).toBe("56px")
    await vi.advanceTimersByTimeAsync(20)
    expect(root().style.width).toBe("24px")

    // released once the last letter has entered: 2 × 30 ms of stagger and 200 ms for the last
    await vi.advanceTimersByTimeAsync(230)
    expect(letters("exit")).toHaveLength(7)
    await vi.advanceTimersByTimeAsync(20)
    expect(root().style.width).toBe("")
    expect(letters("exit")).toEqual([])
    expect(letters("enter")).toEqual([])
    expect(letters(null).map((l) => l.text).join("")).toBe("Low")
  })

  it("a change during the animation leaves from the text then shown and restarts the timing", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "requestAnimationFrame", "cancelAnimationFrame"] })
    fakeWidths()
    const [value, setValue] = createSignal("Low")
    render(() => <CycleLabel value={value()} />)
    setValue("Medium")
    await vi.advanceTimersByTimeAsync(100)
    setValue("High")
    expect(root().querySelectorAll("[data-leaving]")).toHaveLength(1)
    expect(letters("exit").map((l) => l.text).join("")).toBe("Medium")
    // the first change's release (at 350 ms) no longer applies
    await vi.advanceTimersByTimeAsync(260)
    expect(letters("exit").map((l) => l.text).join("")).toBe("Medium")
    expect(root().style.width).toBe("32px")
    await vi.advanceTimersByTimeAsync(40)
    expect(letters("exit")).toEqual([])
    expect(root().textContent).toBe("High")
  })
})
