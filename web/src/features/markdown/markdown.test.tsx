import { render } from "@solidjs/testing-library"
import { createSignal } from "solid-js"
import { afterEach, describe, expect, it, vi } from "vitest"
import { CACHE_CHARS, CACHE_LIMIT, renderCache } from "./cache"
import { GROUP_NODES, Markdown, MarkedProvider } from "./markdown"
import { renderMathExpressions } from "./math"
import { createMarkdownParser } from "./parser"
import { sanitize } from "./sanitize"

const page = createMarkdownParser()
const pipeline = async (text: string) => sanitize(await page.parse(text))

describe("Markdown pipeline", () => {
  it.each([
    ["inline math becomes KaTeX", "Energy $E=mc^2$ here", (html: string) => html.includes('class="katex"') && !html.includes("$E")],
    ["display math becomes a display block", "$$\\int_0^1 x\\,dx$$", (html: string) => html.includes("katex-display")],
    ["math inside inline code stays literal", "`$x$` and code", (html: string) => html.includes("<code>$x$</code>") && !html.includes("katex")],
    ["math inside a fenced block stays literal", "```\nprice $5 and $6\n```", (html: string) => html.includes("$5 and $6") && !html.includes("katex")],
    ["a double dollar is not an inline formula", "costs $$ nothing", (html: string) => !html.includes("katex")],
    ["raw < in text is escaped", "a < b and <c", (html: string) => html.includes("a &lt; b") && !html.includes("<c")],
    ["script elements and their content are dropped", "<script>alert(1)</script>ok", (html: string) => !html.includes("alert") && html.includes("ok")],
    ["event handlers are dropped", '<img src="x.png" onerror="alert(1)">', (html: string) => html.includes("<img") && !html.includes("onerror")],
    ["javascript: links lose their href", "[x](javascript:alert(1))", (html: string) => !/href="javascript/i.test(html) && html.includes(">x</a>")],
    ["data: links lose their href", "[x](data:text/html,hi)", (html: string) => !html.includes("href=")],
    ["http links keep href and open safely", "[x](https://a.example/b)", (html: string) => /href="https:\/\/a\.example\/b"/.test(html) && html.includes("external-link") && /rel="[^"]*noopener[^"]*noreferrer/.test(html)],
    ["mailto and tel links survive", "[m](mailto:a@b.c) [t](tel:+123)", (html: string) => html.includes('href="mailto:a@b.c"') && html.includes('href="tel:+123"')],
    ["style elements are removed", "<style>body{display:none}</style>x", (html: string) => !html.includes("display:none")],
    ["svg is removed", "<svg><circle r=1 /></svg>ok", (html: string) => !html.includes("<svg")],
    ["named properties cannot shadow globals", '<a id="location" href="https://x.y">l</a>', (html: string) => !/id="location"/.test(html)],
  ])("%s", async (_name, text, check) => {
    const html = await pipeline(text)
    expect(check(html), html).toBe(true)
  })

  it("highlights a known language with the theme's classes and falls back to text", async () => {
    const html = await page.parse("```ts\nconst a = 1 < 2\n```\n\n```nosuchlang\nx <y>\n```")
    // a line whose first tokenising runs out of time (a loaded machine) is one token from there on
    expect(html).toMatch(/<span class="hl-syntax-keyword">const/)
    expect(html).toContain("&#x3C;y>")
    expect(html).not.toContain('class="language-nosuchlang"')
  })

  it("keeps a formula's text when the renderer fails and leaves broken Markdown readable", async () => {
    expect(renderMathExpressions("<p>$\\frac{$</p>")).toContain("katex")
    const html = await pipeline("**unclosed _emph [link](")
    expect(html).toContain("unclosed")
  })
})

describe("render cache", () => {
  afterEach(() => renderCache.clear())
  it("keeps the 200 most recently used entries", () => {
    for (let i = 0; i < CACHE_LIMIT; i++) renderCache.set(`k${i}`, { hash: "h", html: String(i) })
    expect(renderCache.get("k0", "h")).toBe("0") // touched: now the newest
    renderCache.set("new", { hash: "h", html: "n" })
    expect(renderCache.size()).toBe(CACHE_LIMIT)
    expect(renderCache.has("k0")).toBe(true)
    expect(renderCache.has("k1")).toBe(false)
    expect(renderCache.get("k2", "other")).toBeUndefined()
  })

  it("holds at most its budget of characters: large entries push out the oldest, one over the budget is not kept", () => {
    const big = "x".repeat(CACHE_CHARS / 4)
    for (let i = 0; i < 4; i++) renderCache.set(`big${i}`, { hash: "h", html: big })
    expect(renderCache.chars()).toBe(CACHE_CHARS)
    renderCache.set("big0", { hash: "h2", html: big + "y" }) // replaced: its old size is given back first
    expect(renderCache.has("big1")).toBe(false)
    expect([renderCache.has("big2"), renderCache.has("big3"), renderCache.get("big0", "h2")?.length]).toEqual([true, true, big.length + 1])
    expect(renderCache.chars()).toBe(3 * big.length + 1)
    renderCache.set("huge", { hash: "h", html: "z".repeat(CACHE_CHARS + 1) })
    expect(renderCache.has("huge")).toBe(false)
    expect(renderCache.size()).toBe(3)
  })
})

describe("Markdown component", () => {
  afterEach(() => {
    renderCache.clear()
    vi.useRealTimers()
  })

  it("sends each text at once, applies the answers in order and holds texts beyond four in flight", async () => {
    const resolvers = new Map<string, (html: string) => void>()
    const native = (text: string) => new Promise<string>((resolve) => resolvers.set(text, resolve))
    const [text, setText] = createSignal("first")
    const view = render(() => (
      <MarkedProvider nativeParser={native}>
        <Markdown text={text()} cacheKey="part" />
      </MarkedProvider>
    ))
    setText("second")
    setText("third")
    expect([...resolvers.keys()]).toEqual(["first", "second", "third"])
    // A later answer waits for the earlier ones: an older text never replaces a newer one.
    resolvers.get("third")!("<p>third</p>")
    resolvers.get("first")!("<p>first</p>")
    await vi.waitFor(() => expect(view.container.textContent).toBe("first"))
    resolvers.get("second")!("<p>second</p>")
    await vi.waitFor(() => expect(view.container.textContent).toBe("third"))
    // The same text again is not sent.
    setText("third")
    expect(resolvers.size).toBe(3)
    for (const next of ["4", "5", "6", "7", "8", "9"]) setText(next)
    expect([...resolvers.keys()].slice(3)).toEqual(["4", "5", "6", "7"])
    resolvers.get("4")!("<p>4</p>")
    await vi.waitFor(() => expect(resolvers.has("9")).toBe(true))
    expect(resolvers.has("8")).toBe(false)
    for (const next of ["5", "6", "7", "9"]) resolvers.get(next)!(`<p>${next}</p>`)
    await vi.waitFor(() => expect(view.container.textContent).toBe("9"))
  })

  it("sanitises what the parser gives it before drawing it", async () => {
    const hostile = '<p>ok</p><img src="x.png" onerror="alert(1)"><script>alert(2)</script><a href="javascript:alert(3)">l</a><svg><circle r="1"/></svg>'
    const view = render(() => (
      <MarkedProvider nativeParser={async () => hostile}>
        <Markdown text="from the parser" cacheKey="parsed" />
      </MarkedProvider>
    ))
    await vi.waitFor(() => expect(view.container.textContent).toContain("ok"))
    const html = view.container.innerHTML
    expect(html).toContain("<p>ok</p>")
    expect(html).toContain("<img")
    expect(html, html).not.toMatch(/onerror|alert|javascript:|<svg|<script/i)
    expect(view.container.querySelector("a")?.hasAttribute("href")).toBe(false)
  })

  it("streams a long answer block by block to the same page as one render, parsing only the open block again", async () => {
    const parsed: string[] = []
    const native = async (t: string) => {
      parsed.push(t)
      return page.render(t)
    }
    const answer = [
      "# Title\n\nIntro with **bold** and $x$.\n\n",
      "```ts\nconst a = 1\n\nconst b = 2\n```\n\n",
      "- one\n- two\n\n- three\n\nAfter the list.\n\n",
      "| a | b |\n|---|---|\n| 1 | 2 |\n\n> quote\n\nThe end.",
    ].join("")
    const [text, setText] = createSignal("")
    const view = render(() => (
      <MarkedProvider nativeParser={native}>
        <Markdown text={text()} cacheKey="stream" />
      </MarkedProvider>
    ))
    const root = () => view.container.querySelector('[data-component="markdown"]')!
    for (let at = 7; at < answer.length + 7; at += 7) {
      const shown = answer.slice(0, at)
      setText(shown)
      // Each update ends with the parse of the open block, the end of the text so far.
      await vi.waitFor(() => expect(parsed.some((t) => shown.trimEnd().endsWith(t.trimEnd()) && t.trim())).toBe(true))
    }
    const heading = root().querySelector("h1")
    await vi.waitFor(() => expect(root().querySelector("pre.shiki")).not.toBeNull(), { timeout: 3000 })
    const once = render(() => <Markdown text={answer} />)
    const other = once.container.querySelector('[data-component="markdown"]')!
    await vi.waitFor(() => expect(other.querySelector("pre.shiki")).not.toBeNull(), { timeout: 3000 })
    await new Promise((r) => setTimeout(r, 200))
    // The highlighter's tokens vary with its warm-up, so code is compared by its text.
    const plain = (el: Element) => {
      const copy = el.cloneNode(true) as Element
      for (const pre of copy.querySelectorAll("pre")) pre.replaceWith(`<pre>${pre.textContent!.replace(/\n$/, "")}</pre>`) // highlighted or not yet
      return copy.innerHTML
    }
    expect(plain(root())).toBe(plain(other))
    expect(root().querySelector("h1")).toBe(heading)
    // Finished blocks went to the parser once: the longest text parsed is far shorter than the answer.
    expect(Math.max(...parsed.map((t) => t.length))).toBeLessThan(answer.length / 2)
  })

  it("gathers a long answer's finished blocks in groups as it streams, the same page as one render, and flattens again when the text must render whole", async () => {
    // Two nodes per block (the element and the line end after it).
    const blocks = Array.from({ length: GROUP_NODES * 2 + 10 }, (_, i) => (i % 9 === 0 ? `\`\`\`\nline ${i}\n\`\`\`\n\n` : `Block ${i}.\n\n`))
    const answer = blocks.join("")
    const WAIT = { timeout: 10000 }
    const [text, setText] = createSignal("")
    const view = render(() => <Markdown text={text()} cacheKey="groups" />)
    const root = () => view.container.querySelector('[data-component="markdown"]')!
    const groups = () => [...root().children].filter((el) => el.getAttribute("data-slot") === "markdown-group")
    for (let at = 0; at < blocks.length; at += 13) {
      const shown = blocks.slice(0, at + 13).join("")
      setText(shown)
      await vi.waitFor(() => expect(root().lastElementChild?.textContent).toContain(shown.trim().split("\n").filter((l) => !l.startsWith("`")).pop()), WAIT)
    }
    // Every block but the open last one is finished: full groups, then an open one with the rest.
    const finished = (blocks.length - 1) * 2
    await vi.waitFor(() => expect(groups().map((g) => g.childNodes.length)).toEqual([...Array(Math.floor(finished / GROUP_NODES)).fill(GROUP_NODES), finished % GROUP_NODES]), WAIT)
    // every code block, inside a group or not, gets its copy button once the stream pauses
    await vi.waitFor(() => expect(root().querySelectorAll('[data-slot="markdown-copy-button"]')).toHaveLength(root().querySelectorAll("pre").length), WAIT)
    const once = render(() => <Markdown text={answer} />)
    const other = once.container.querySelector('[data-component="markdown"]')!
    await vi.waitFor(() => expect(other.querySelectorAll('[data-slot="markdown-copy-button"]')).toHaveLength(blocks.filter((b) => b.startsWith("`")).length), WAIT)
    const plain = (el: Element) => {
      const copy = el.cloneNode(true) as Element
      for (const pre of copy.querySelectorAll("pre")) pre.replaceWith(`<pre>${pre.textContent!.replace(/\n$/, "")}</pre>`) // highlighted or not yet
      for (const group of copy.querySelectorAll("[data-drawn]")) group.removeAttribute("data-drawn")
      return copy.innerHTML
    }
    expect(plain(root())).toBe(plain(other))
    expect([...root().querySelectorAll("p")].map((p) => p.textContent)).toEqual(blocks.filter((b) => !b.startsWith("`")).map((b) => b.trim()))

    // A footnote makes the text render whole: the groups go, nothing is shown twice.
    setText(answer + "A claim[^1]\n\n[^1]: source\n")
    await vi.waitFor(() => expect(root().textContent).toContain("A claim"), WAIT)
    expect(groups()).toHaveLength(0)
    expect(root().querySelectorAll("p")[0].textContent).toBe("Block 1.")
    expect(root().querySelectorAll("pre")).toHaveLength(blocks.filter((b) => b.startsWith("`")).length)
  })

  it("gives a steadily streaming answer its copy buttons as it goes, not all at its first pause", async () => {
    const [text, setText] = createSignal("")
    const view = render(() => <Markdown text={text()} />)
    const buttons = () => view.container.querySelectorAll('[data-slot="markdown-copy-button"]').length
    let shown = ""
    // an update every 50 ms: the updates never pause for long
    for (let i = 0; i < 24; i++) {
      shown += `\`\`\`\nblock ${i}\n\`\`\`\n\n`
      setText(shown)
      await new Promise((resolve) => setTimeout(resolve, 50))
    }
    expect(buttons()).toBeGreaterThan(0)
  })

  it("patches in place: a code block keeps its wrapper and copy button while the text grows", async () => {
    const [text, setText] = createSignal("```js\nlet a\n```\n\nmore")
    const view = render(() => <Markdown text={text()} />)
    const root = () => view.container.querySelector('[data-component="markdown"]')!
    await vi.waitFor(() => expect(root().querySelector('[data-slot="markdown-copy-button"]')).not.toBeNull())
    const wrapper = root().querySelector('[data-component="markdown-code"]')
    const paragraph = root().querySelector("p")
    setText("```js\nlet a = 2\n```\n\nmore")
    await vi.waitFor(() => expect(root().textContent).toContain("let a = 2"))
    expect(root().querySelector('[data-component="markdown-code"]')).toBe(wrapper)
    expect(root().querySelector('[data-slot="markdown-copy-button"]')).not.toBeNull()
    expect(root().querySelector("p")).toBe(paragraph)
  })

  it("copies a block's code and confirms for two seconds", async () => {
    const writeText = vi.fn(() => Promise.resolve())
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true })
    const view = render(() => <Markdown text={"```\nnpm test\n```"} />)
    const button = await vi.waitFor(() => {
      const b = view.container.querySelector<HTMLButtonElement>('[data-slot="markdown-copy-button"]')
      if (!b) throw new Error("no button yet")
      return b
    }, { timeout: 5000 })
    vi.useFakeTimers()
    button.click()
    await Promise.resolve()
    await Promise.resolve()
    expect(writeText).toHaveBeenCalledWith("npm test")
    expect(button.dataset.copied).toBe("true")
    expect(button.getAttribute("aria-label")).toBe("Copied!")
    vi.advanceTimersByTime(2000)
    expect(button.dataset.copied).toBeUndefined()
    expect(button.getAttribute("aria-label")).toBe("Copy")
  })

  it("does not parse an unchanged text again under the same key", async () => {
    const native = vi.fn(async (t: string) => `<p>${t}</p>`)
    const [show, setShow] = createSignal(true)
    const view = render(() => (
      <MarkedProvider nativeParser={native}>
        {show() ? <Markdown text="same" cacheKey="p1" /> : null}
      </MarkedProvider>
    ))
    await vi.waitFor(() => expect(view.container.textContent).toBe("same"))
    setShow(false)
    setShow(true)
    await vi.waitFor(() => expect(view.container.textContent).toBe("same"))
    expect(native).toHaveBeenCalledTimes(1)
  })
})
