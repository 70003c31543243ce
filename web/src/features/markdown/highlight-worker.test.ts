// Answers' code blocks highlighted in a worker of their own.
import { afterEach, expect, it, vi } from "vitest"
import { codeHtml, endHighlightWorker, highlightLater, IDLE_WORKER_MS } from "./highlight"
import { byClass, codeHtml as codeHtmlHere, serve, type FromWorker, type ToWorker } from "./highlight-core"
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
  type Line = Parameters<NonNullable<typeof byClass.line>>[0]
  const token = (style: string, value: string) => ({ type: "element" as const, tagName: "span", properties: { style }, children: [{ type: "text" as const, value }] })
  const line: Line = {
    type: "element",
    tagName: "span",
    properties: { class: "line" },
    children: [
      token("color:var(--syntax-primitive)", "f"),
      token("color:var(--text-base)", "("),
      token("color:var(--syntax-variable)", "x"),
      token("color:var(--syntax-variable)", "y"),
      token("color:var(--text-base)", ")"),
      token("color:var(--text-base)", ";"),
      token("color:var(--syntax-info);font-weight:bold", "#"),
      token("font-style:italic", "i"),
      token("color:#123456", "odd"),
    ],
  }
  byClass.line!.call({} as never, line, 1)
  expect(line.children).toEqual([
    { type: "element", tagName: "span", properties: { class: "hl-syntax-primitive" }, children: [{ type: "text", value: "f" }] },
    { type: "text", value: "(" },
    { type: "element", tagName: "span", properties: { class: "hl-syntax-variable" }, children: [{ type: "text", value: "xy" }] },
    { type: "text", value: ");" },
    { type: "element", tagName: "span", properties: { class: "hl-syntax-info hl-b" }, children: [{ type: "text", value: "#" }] },
    { type: "element", tagName: "span", properties: { class: "hl-i" }, children: [{ type: "text", value: "i" }] },
    // a style with no class stays as it is
    token("color:#123456", "odd"),
  ])

  // Through Shiki: a line's first token is always its own (a loaded machine may run out of
  // tokenising time after it), and nothing is styled inline.
  const grammars = async (lang: string) => (await bundledLanguages[lang as keyof typeof bundledLanguages]()).default
  const markdown = await codeHtmlHere("# Head\n**b** _i_", "markdown", grammars)
  expect(markdown).toMatch(/<span class="line"><span class="hl-syntax-info hl-b">#/)
  expect(markdown).not.toContain("style=\"color")

  const colours = new Set(
    (agentryTheme.settings ?? []).map((rule) => /^var\(--([\w-]+)\)$/.exec(rule.settings?.foreground ?? "")?.[1]).filter((name) => name && name !== "text-base"),
  )
  expect(colours.size).toBeGreaterThan(10)
  for (const name of colours) expect(css).toMatch(new RegExp(`\\.shiki \\.hl-${name} \\{ color: var\\(--${name}(, currentColor)?\\); \\}`))
})
