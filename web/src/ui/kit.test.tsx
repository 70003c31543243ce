import { describe, expect, it, vi } from "vitest"
import { diffBars } from "./diff-changes"
import { scrollFades, startResize } from "./layout"

describe("diff bars", () => {
  it.each([
    [0, 0, "nnnnn"],
    [3, 0, "annnn"],
    [2, 2, "adnnn"],
    [100, 100, "aaddn"],
    [6, 0, "aannn"],
    [100, 0, "aaaaa"],
    [90, 10, "aaaad"],
    [12, 1, "aaadn"],
    [1, 500, "adddd"],
  ])("%i added, %i deleted → %s", (a, d, expected) => {
    expect(diffBars(a, d).map((b) => b[0]).join("")).toBe(expected)
  })
})

describe("resize handle arithmetic", () => {
  it.each([
    [250, false],
    [150, true],
  ])("dragging to %i reports it and collapses: %s", (target, collapses) => {
    const onResize = vi.fn()
    const onCollapse = vi.fn()
    const drag = startResize({ direction: "horizontal", size: 300, min: 100, max: 600, onResize, onCollapse, collapseThreshold: 200 }, { x: 500, y: 0 })
    drag.move({ x: 500 + (target - 300), y: 0 })
    expect(onResize).toHaveBeenLastCalledWith(target)
    drag.end()
    expect(onCollapse).toHaveBeenCalledTimes(collapses ? 1 : 0)
  })

  it("clamps to min and max, and a vertical start edge grows upwards", () => {
    const onResize = vi.fn()
    const drag = startResize({ direction: "vertical", size: 200, min: 100, max: 300, onResize }, { x: 0, y: 400 })
    drag.move({ x: 0, y: 350 })
    expect(onResize).toHaveBeenLastCalledWith(250)
    drag.move({ x: 0, y: 0 })
    expect(onResize).toHaveBeenLastCalledWith(300)
    drag.move({ x: 0, y: 900 })
    expect(onResize).toHaveBeenLastCalledWith(100)
  })
})

describe("scroll fades", () => {
  it.each([
    [0, 1, { scrollable: false, start: 0, end: 0 }],
    [0, 100, { scrollable: true, start: 0, end: 20 }],
    [5, 100, { scrollable: true, start: 10, end: 20 }],
    [50, 100, { scrollable: true, start: 20, end: 20 }],
    [95, 100, { scrollable: true, start: 20, end: 10 }],
    [100, 100, { scrollable: true, start: 20, end: 0 }],
  ])("position %i of %i", (pos, max, expected) => {
    const got = scrollFades(pos, max)
    expect(got.scrollable).toBe(expected.scrollable)
    expect(got.start).toBeCloseTo(expected.start)
    expect(got.end).toBeCloseTo(expected.end)
  })
})
