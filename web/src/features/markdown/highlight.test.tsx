import { render } from "@solidjs/testing-library"
import { afterEach, expect, it, vi } from "vitest"
import { THEME_NAME } from "../viewers/theme"
import { ensureLanguage, getSharedHighlighter, patternsMade } from "./highlight"
import { Markdown, MarkedProvider } from "./markdown"

afterEach(() => vi.unstubAllGlobals())

it("a rendered answer that goes away is no longer held by the wait for its code blocks to come near the view", async () => {
  const watched = new Set<Element>()
  vi.stubGlobal(
    "IntersectionObserver",
    class {
      observe = (el: Element) => watched.add(el)
      unobserve = (el: Element) => watched.delete(el)
      disconnect = () => watched.clear()
    },
  )
  const native = async () => "<p>two blocks</p><pre><code>a = 1</code></pre><pre><code>b = 2</code></pre>"
  const view = render(() => (
    <MarkedProvider nativeParser={native}>
      <Markdown text="two blocks" cacheKey="held" />
    </MarkedProvider>
  ))
  await vi.waitFor(() => expect(watched.size).toBe(2), { timeout: 5000 })
  view.unmount()
  expect(watched.size).toBe(0)
})

it("makes a grammar's patterns before its first block, so highlighting it makes none", async () => {
  const highlighter = await getSharedHighlighter()
  const before = patternsMade()
  expect(await ensureLanguage(highlighter, "python")).toBe(true)
  const ahead = patternsMade()
  expect(ahead - before).toBeGreaterThan(100)
  const html = highlighter.codeToHtml('@cache\ndef area(r: float) -> float:\n    return 3.14 * r ** 2  # pi r^2\n', { lang: "python", theme: THEME_NAME })
  expect(html).toContain("var(--syntax-")
  // (an end pattern naming what its begin matched, as a docstring's quotes, is made when met)
  expect(patternsMade()).toBe(ahead)
})
