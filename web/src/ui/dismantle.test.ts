import { expect, it, vi } from "vitest"
import { dismantle } from "./dismantle"

it("takes detached trees apart over several tasks and leaves one still shown whole", async () => {
  const tree = () => {
    const root = document.createElement("div")
    for (let i = 0; i < 1500; i++) {
      const p = document.createElement("p")
      p.append("text ", Object.assign(document.createElement("b"), { textContent: String(i) }))
      root.append(p)
    }
    return root
  }
  const gone = tree()
  const kept = [...gone.querySelectorAll("b")].slice(0, 3)
  const shown = document.body.appendChild(tree())
  vi.useFakeTimers()
  try {
    dismantle(gone, shown)
    expect(gone.childNodes).toHaveLength(1500) // nothing before the next task
    vi.advanceTimersToNextTimer()
    expect(gone.childNodes.length).toBeGreaterThan(0) // one slice is not the whole tree
    await vi.runAllTimersAsync()
  } finally {
    vi.useRealTimers()
  }
  expect(gone.childNodes).toHaveLength(0)
  for (const b of kept) expect([b.parentNode, b.firstChild]).toEqual([null, null])
  expect(shown.querySelectorAll("b")).toHaveLength(1500)
  shown.remove()
})
