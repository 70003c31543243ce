// Answers' code blocks highlighted in a worker of their own.
import { afterEach, expect, it, vi } from "vitest"
import { codeHtml, endHighlightWorker, highlightLater, IDLE_WORKER_MS } from "./highlight"
import { codeHtml as codeHtmlHere, serve, type FromWorker, type ToWorker } from "./highlight-core"
import { bundledLanguages } from "shiki/langs"
import css from "./tokens.css?raw"
import { agentryTheme } from "../viewers/theme"

afterEach(() => {
  endHighlightWorker()
  vi.useRealTimers()
  vi.unstubAllGlobals()
})

type Listener = (event: { data?: unknown; preventDefault?: () => void }) => void
/** A worker in the test's own thread: messages cross as copies, a task later. */
class LoopWorker {
  static made: LoopWorker[] = []
  sent: ToWorker["type"][] = []
  got: FromWorker[] = []
  terminated = false
  broken = false
  listeners: Record<string, Listener[]> = {}
  handle = serve((message) => {
    this.got.push(message)
    setTimeout(() => this.emit("message", { data: JSON.parse(JSON.stringify(message)) }), 0)
  })
  constructor() {
    LoopWorker.made.push(this)
  }
  emit(type: string, event: Parameters<Listener>[0]) {
    for (const listener of this.listeners[type] ?? []) listener(event)
  }
  addEventListener(type: string, listener: Listener) {
    ;(this.listeners[type] ??= []).push(listener)
  }
  postMessage(message: ToWorker) {
    this.sent.push(message.type)
    if (this.broken) setTimeout(() => this.emit("error", { preventDefault() {} }), 0)
    else setTimeout(() => this.handle(JSON.parse(JSON.stringify(message))), 0)
  }
  terminate() {
    this.terminated = true
  }
}

it("highlights code blocks in a worker that takes its grammars from the page, and on the page once the worker breaks", async () => {
  vi.stubGlobal("Worker", LoopWorker)
  LoopWorker.made = []
  const make = () => new LoopWorker() as unknown as Worker
  const html = await codeHtml("interface Point { x: number }", "TypeScript", make)
  expect(html).toContain("hl-syntax-")
  const [worker] = LoopWorker.made
  // the grammar crossed from the page: the worker's bundle has none
  expect(worker.got.filter((m) => m.type === "grammars")).toEqual([{ type: "grammars", lang: "typescript" }])
  expect(worker.sent).toEqual(["code", "grammars"])
  // a language with no grammar comes back plain (a name the page's table inherits is none)
  for (const lang of ["no-such-language", "constructor", "__proto__"]) expect(await codeHtml("just words", lang, make)).toContain("just words")

  const warn = vi.spyOn(console, "warn").mockImplementation(() => {})
  worker.broken = true
  const plain = codeHtml("def f(): pass", "python", make)
  expect(await plain).toContain("hl-syntax-")
  expect(worker.terminated).toBe(true)
  expect(await codeHtml("x = 1", "python", make)).toContain("x")
  expect(LoopWorker.made).toHaveLength(1)
  expect(warn).toHaveBeenCalledTimes(1)
})

it("ends the worker once it has had no block for a while; the next block starts another", async () => {
  vi.useFakeTimers()
  vi.stubGlobal("Worker", LoopWorker)
  LoopWorker.made = []
  const make = () => new LoopWorker() as unknown as Worker
  const first = codeHtml("a", "text", make)
  await vi.advanceTimersByTimeAsync(50)
  await first
  const [worker] = LoopWorker.made
  await vi.advanceTimersByTimeAsync(IDLE_WORKER_MS - 100)
  // a block in time keeps it
  const second = codeHtml("b", "text", make)
  await vi.advanceTimersByTimeAsync(50)
  await second
  await vi.advanceTimersByTimeAsync(IDLE_WORKER_MS - 100)
  expect(worker.terminated).toBe(false)
  await vi.advanceTimersByTimeAsync(200)
  expect(worker.terminated).toBe(true)
  const third = codeHtml("c", "text", make)
  await vi.advanceTimersByTimeAsync(50)
  expect(await third).toContain("c")
  expect(LoopWorker.made).toHaveLength(2)
})

it("highlights a block once when it is asked for again while its colours are on the way", async () => {
  vi.stubGlobal("Worker", LoopWorker)
  vi.stubGlobal("IntersectionObserver", undefined)
  LoopWorker.made = []
  const root = document.createElement("div")
  root.innerHTML = '<pre><code class="language-text">a = 1</code></pre>'
  document.body.append(root)
  highlightLater(root)
  highlightLater(root)
  await vi.waitFor(() => expect(root.querySelector("pre.shiki")).not.toBeNull())
  expect(LoopWorker.made[0].sent).toEqual(["code"])
  root.remove()
})

it("styles tokens by class: the block's own colour as plain text, neighbours alike merged, every theme colour in the stylesheet", async () => {
  const grammars = async (lang: string) => (await bundledLanguages[lang as keyof typeof bundledLanguages]()).default
  // once first: the first line of a grammar compiles its patterns, and may run out of time on a loaded machine
  for (const lang of ["markdown", "typescript"]) await codeHtmlHere("x", lang, grammars)
  const markdown = await codeHtmlHere("# Head\n**b** _i_ [l](http://x)", "markdown", grammars)
  expect(markdown).toContain('<span class="hl-syntax-info hl-b"># Head</span>')
  expect(markdown).toContain('<span class="hl-i"> _i_</span> [<span class="hl-syntax-unknown hl-u">l</span>](http://x)')
  const ts = await codeHtmlHere("f(x)", "typescript", grammars)
  // "(" and ")" are in the block's own colour: text, not elements
  expect(ts).toMatch(/<span class="line"><span class="hl-syntax-primitive">f<\/span>\(<span class="hl-syntax-variable">x<\/span>\)<\/span>/)
  expect(ts + markdown).not.toContain("style=\"color")

  const colours = new Set(
    (agentryTheme.settings ?? []).map((rule) => /^var\(--([\w-]+)\)$/.exec(rule.settings?.foreground ?? "")?.[1]).filter((name) => name && name !== "text-base"),
  )
  expect(colours.size).toBeGreaterThan(10)
  for (const name of colours) expect(css).toMatch(new RegExp(`\\.shiki \\.hl-${name} \\{ color: var\\(--${name}(, currentColor)?\\); \\}`))
})
