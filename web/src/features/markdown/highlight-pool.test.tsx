import { render } from "@solidjs/testing-library"
import { expect, it, vi } from "vitest"
import { Markdown, MarkedProvider } from "./markdown"

// jsdom has no IntersectionObserver: blocks are highlighted at once.
it("code blocks highlighted by the workers' pool read as the page's highlighter draws them", async () => {
  // A stand-in for the pool: the workers' own rendering, run here.
  const { getSharedHighlighter: libraryHighlighter, renderFileWithHighlighter } = await import("@pierre/diffs")
  const { ensureTheme } = await import("../viewers/options")
  const { THEME_NAME } = await import("../viewers/theme")
  const { getSharedHighlighter, ensureLanguage, setHighlightPool } = await import("./highlight")
  ensureTheme()
  const results = new Map<string, { result: { code: unknown[] } }>()
  const asked: string[] = []
  setHighlightPool(() => ({
    isWorkingPool: () => true,
    primeFileHighlightCache: async (file) => {
      asked.push(file.lang!)
      const highlighter = await libraryHighlighter({ themes: [THEME_NAME], langs: [file.lang!] } as never)
      const result = renderFileWithHighlighter(file, highlighter as never, { theme: THEME_NAME, tokenizeMaxLineLength: 1000, useTokenTransformer: false } as never)
      results.set(file.cacheKey!, { result })
    },
    getFileResultCache: (file) => results.get(file.cacheKey!) as never,
    evictFileFromCache: (key) => results.delete(key),
  }))
  const blocks: [lang: string, code: string][] = [
    ["py", "def f(a):\n\n    return a < 2  # <b>"],
    ["typescript", 'const s: string = "x" & y\n'],
    ["nosuchlang", "x <y> & z"],
    ["", "plain\n\ntext"],
  ]
  const text = blocks.map(([lang, code]) => "```" + lang + "\n" + code + "\n```").join("\n\n")
  const view = render(() => (
    <MarkedProvider>
      <Markdown text={text} cacheKey="pool" />
    </MarkedProvider>
  ))
  try {
    await vi.waitFor(() => expect(view.container.querySelectorAll("pre.shiki")).toHaveLength(blocks.length), { timeout: 10_000 })
    const page = await getSharedHighlighter()
    const shown = [...view.container.querySelectorAll("pre.shiki")]
    for (const [i, [lang, code]] of blocks.entries()) {
      const wanted = lang || "text"
      const known = await ensureLanguage(page, wanted)
      const holder = document.createElement("div")
      holder.innerHTML = page.codeToHtml(code, { lang: known ? wanted : "text", theme: THEME_NAME, tabindex: false })
      const expected = holder.firstElementChild!
      expect(shown[i].textContent).toBe(expected.textContent)
      expect(shown[i].querySelectorAll(".line")).toHaveLength(expected.querySelectorAll(".line").length)
      const colours = (el: Element) => [...el.querySelectorAll("span[style]")].map((s) => `${s.getAttribute("style")}|${s.textContent}`).join()
      if (known && wanted !== "text") expect(colours(shown[i])).toBe(colours(expected))
    }
    // grammars only for what the workers know; aliases by their grammar's name
    expect(asked.sort()).toEqual(["python", "typescript"])
  } finally {
    view.unmount()
    setHighlightPool(() => undefined)
  }
})
