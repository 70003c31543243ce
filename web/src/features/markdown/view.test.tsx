import { render } from "@solidjs/testing-library"
import { afterEach, expect, it, vi } from "vitest"
import { GROUP_NODES, GROUP_RELEASE_MS, Markdown } from "./markdown"

// What waits for the view: an observer stand-in whose targets the test shows or moves away.
const observers: { callback: IntersectionObserverCallback; targets: Set<Element> }[] = []
class Observer {
  targets = new Set<Element>()
  constructor(public callback: IntersectionObserverCallback) {
    observers.push(this)
  }
  observe = (el: Element) => this.targets.add(el)
  unobserve = (el: Element) => this.targets.delete(el)
  disconnect = () => this.targets.clear()
}
const report = (pick: (el: Element) => boolean, isIntersecting: boolean) => {
  for (const o of observers) {
    const entries = [...o.targets].filter(pick).map((target) => ({ target, isIntersecting }) as IntersectionObserverEntry)
    if (entries.length) o.callback(entries, o as unknown as IntersectionObserver)
  }
}
const watched = (el: Element) => observers.some((o) => o.targets.has(el))

afterEach(() => vi.unstubAllGlobals())

it("gives back a full group's nodes while it stays away, skips drawing it from then on and brings the same nodes back near the view", async () => {
  vi.stubGlobal("IntersectionObserver", Observer)
  const text = Array.from({ length: GROUP_NODES + 8 }, (_, i) => `Block ${i}.\n\n`).join("")
  const view = render(() => <Markdown text={text} cacheKey="away" />)
  const group = () => view.container.querySelector<HTMLElement>('[data-slot="markdown-group"]')
  await vi.waitFor(() => expect(group()?.childNodes).toHaveLength(GROUP_NODES), { timeout: 5000 })
  const full = group()!
  full.getBoundingClientRect = () => ({ height: 812.5 }) as DOMRect
  const nodes = [...full.childNodes]
  expect(watched(full)).toBe(true)
  report((el) => el === full, true)
  expect(full.hasAttribute("data-drawn")).toBe(false)

  vi.useFakeTimers()
  try {
    // back near the view before its time: nothing is given back, nor is it skipped meanwhile
    report((el) => el === full, false)
    expect(full.hasAttribute("data-drawn")).toBe(false)
    vi.advanceTimersByTime(GROUP_RELEASE_MS / 2)
    report((el) => el === full, true)
    vi.advanceTimersByTime(GROUP_RELEASE_MS)
    expect(full.childNodes).toHaveLength(GROUP_NODES)

    // a selection inside holds it
    report((el) => el === full, false)
    getSelection()!.selectAllChildren(full.children[3])
    vi.advanceTimersByTime(GROUP_RELEASE_MS)
    expect(full.childNodes).toHaveLength(GROUP_NODES)
    getSelection()!.removeAllRanges()
    vi.advanceTimersByTime(GROUP_RELEASE_MS)
    expect(full.childNodes).toHaveLength(0)
    expect(full.style.height).toBe("812.5px")
    expect(full.hasAttribute("data-drawn")).toBe(true)
    expect(view.container.textContent).toContain(`Block ${GROUP_NODES + 7}.`)

    report((el) => el === full, true)
    expect([...full.childNodes]).toEqual(nodes)
    expect(full.style.height).toBe("")
    expect(full.hasAttribute("data-drawn")).toBe(true)
  } finally {
    vi.useRealTimers()
  }

  const again = render(() => <Markdown text={text} cacheKey="away-2" />)
  await vi.waitFor(() => expect(again.container.querySelector('[data-slot="markdown-group"]')?.childNodes).toHaveLength(GROUP_NODES), { timeout: 5000 })
  const other = again.container.querySelector('[data-slot="markdown-group"]')!
  expect(watched(other)).toBe(true)
  again.unmount()
  expect(watched(other)).toBe(false)
})

it("takes apart what it drew once the view goes, the groups it gave back included", async () => {
  vi.stubGlobal("IntersectionObserver", Observer)
  const text = Array.from({ length: GROUP_NODES + 8 }, (_, i) => `Block **${i}**.\n\n`).join("")
  const view = render(() => <Markdown text={text} cacheKey="gone" />)
  const group = () => view.container.querySelector<HTMLElement>('[data-slot="markdown-group"]')
  await vi.waitFor(() => expect(group()?.childNodes).toHaveLength(GROUP_NODES), { timeout: 5000 })
  const container = view.container.querySelector('[data-component="markdown"]')!
  const full = group()!
  full.getBoundingClientRect = () => ({ height: 812.5 }) as DOMRect
  const held = [...full.childNodes]
  const loose = container.lastChild!
  vi.useFakeTimers()
  try {
    report((el) => el === full, false)
    vi.advanceTimersByTime(GROUP_RELEASE_MS)
    expect(full.childNodes).toHaveLength(0)
    view.unmount()
    await vi.runAllTimersAsync()
  } finally {
    vi.useRealTimers()
  }
  expect(container.childNodes).toHaveLength(0)
  for (const node of [held[0], held[GROUP_NODES - 1], loose]) expect(node.firstChild).toBeNull()
})

it("gathers a long text drawn again from the render cache into groups, as when it streamed in", async () => {
  vi.stubGlobal("IntersectionObserver", Observer)
  const text = Array.from({ length: 2 * GROUP_NODES + 8 }, (_, i) => `Again ${i}.\n\n`).join("")
  const first = render(() => <Markdown text={text} cacheKey="drawn-again" />)
  await vi.waitFor(() => expect(first.container.textContent).toContain(`Again ${2 * GROUP_NODES + 7}.`), { timeout: 5000 })
  const shown = first.container.textContent
  first.unmount()

  const again = render(() => <Markdown text={text} cacheKey="drawn-again" />)
  const groups = [...again.container.querySelectorAll<HTMLElement>('[data-component="markdown"] > [data-slot="markdown-group"]')]
  // every node in a group, full groups but the last, and those watched for the view
  const sizes = groups.map((g) => g.childNodes.length)
  expect(groups.length).toBeGreaterThan(2)
  expect(sizes.slice(0, -1).every((n) => n === GROUP_NODES)).toBe(true)
  expect(sizes.at(-1)).toBeLessThanOrEqual(GROUP_NODES)
  expect(groups.slice(0, -1).every(watched)).toBe(true)
  expect(again.container.querySelector('[data-component="markdown"]')!.childNodes).toHaveLength(groups.length)
  expect(again.container.textContent).toBe(shown)
  again.unmount()
  expect(groups.some(watched)).toBe(false)
})
