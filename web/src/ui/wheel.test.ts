// Wheel input through the page's one listener: each handler gets the events over its element,
// until it is let go, and taking one adds no listener.
import { afterEach, describe, expect, it, vi } from "vitest"
import { onWheelOver } from "./wheel"

afterEach(() => {
  vi.restoreAllMocks()
  document.body.replaceChildren()
})

describe("onWheelOver", () => {
  it("hands each wheel event to the handlers of the elements it is over, until they are let go", () => {
    const outer = document.createElement("div")
    const inner = document.createElement("div")
    const leaf = document.createElement("span")
    const beside = document.createElement("div")
    inner.append(leaf)
    outer.append(inner)
    document.body.append(outer, beside)
    const added = vi.spyOn(EventTarget.prototype, "addEventListener")
    const onOuter = vi.fn()
    const onInner = vi.fn()
    const stopOuter = onWheelOver(outer, onOuter)
    const stopInner = onWheelOver(inner, onInner)
    expect(added).not.toHaveBeenCalled()

    // a wheel event does not bubble unless told to: the document's listener still sees it
    leaf.dispatchEvent(new WheelEvent("wheel", { deltaY: 40 }))
    expect(onOuter).toHaveBeenCalledTimes(1)
    expect(onInner).toHaveBeenCalledTimes(1)
    expect(onInner.mock.calls[0][0].deltaY).toBe(40)
    beside.dispatchEvent(new WheelEvent("wheel", { bubbles: true }))
    outer.dispatchEvent(new WheelEvent("wheel", { bubbles: true }))
    expect(onOuter).toHaveBeenCalledTimes(2)
    expect(onInner).toHaveBeenCalledTimes(1)

    stopInner()
    leaf.dispatchEvent(new WheelEvent("wheel", { bubbles: true }))
    expect(onOuter).toHaveBeenCalledTimes(3)
    expect(onInner).toHaveBeenCalledTimes(1)
    stopOuter()
    leaf.dispatchEvent(new WheelEvent("wheel", { bubbles: true }))
    expect(onOuter).toHaveBeenCalledTimes(3)
  })
})
