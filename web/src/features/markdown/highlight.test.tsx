import { render } from "@solidjs/testing-library"
import { afterEach, expect, it, vi } from "vitest"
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
