import { render } from "@solidjs/testing-library"
import { describe, expect, it, vi } from "vitest"
import { Spinner } from "./basics"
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

describe("spinner", () => {
  it("pulses twelve squares in steps on one shared 100 ms beat", () => {
    const { container } = render(() => <Spinner />)
    const pulses = [...container.querySelectorAll("rect")].map((rect) => {
      const match = /^(pulse-opacity(?:-dim)?) ([\d.]+)s steps\((\d+), jump-none\) ([\d.]+)s infinite$/.exec(rect.style.animation)
      expect(match, rect.style.animation).not.toBeNull()
      const [, name, period, steps, delay] = match!
      return { inner: ["4,4", "8,4", "4,8", "8,8"].includes(`${rect.getAttribute("x")},${rect.getAttribute("y")}`), name, period: Number(period), steps: Number(steps), delay: Number(delay) }
    })
    expect(pulses).toHaveLength(12)
    for (const p of pulses) {
      expect(p.name).toBe(p.inner ? "pulse-opacity" : "pulse-opacity-dim")
      expect(p.period).toBeGreaterThanOrEqual(1)
      expect(p.period).toBeLessThanOrEqual(2)
      expect(p.delay).toBeLessThan(1.5)
      // every value change lands on the beat, so all squares redraw on the same frames
      expect(p.period / (2 * p.steps)).toBeCloseTo(0.1, 9)
      expect((p.delay * 10) % 1).toBeCloseTo(0, 9)
    }
  })

  it("shows each square at the low end of its pulse while it waits for its start delay", async () => {
    const fs = (await import("node:fs" as string)) as { readFileSync: (path: string, encoding: "utf8") => string }
    const css = fs.readFileSync(`${(globalThis as unknown as { process: { cwd: () => string } }).process.cwd()}/src/styles/base.css`, "utf8")
    const low = (name: string) => new RegExp(`@keyframes ${name} \\{\\s*0%,\\s*100% \\{\\s*fill-opacity: ([\\d.]+);`).exec(css)?.[1]
    const { container } = render(() => <Spinner />)
    for (const rect of container.querySelectorAll("rect")) {
      const name = /^[\w-]+/.exec(rect.style.animation)![0]
      expect(low(name), name).toBeDefined()
      expect(Number(rect.getAttribute("fill-opacity")), name).toBe(Number(low(name)))
    }
  })
})
