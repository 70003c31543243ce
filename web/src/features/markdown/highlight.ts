// Code blocks of rendered Markdown highlighted with the page's shared highlighter and theme.
import { createHighlighterCore, type HighlighterCore } from "shiki/core"
import { createJavaScriptRegexEngine, defaultJavaScriptRegexConstructor } from "shiki/engine/javascript"
import { bundledLanguages } from "shiki/langs"
import { agentryTheme, THEME_NAME } from "../viewers/theme"
import { sanitize } from "./sanitize"

let shared: Promise<HighlighterCore> | undefined

// The engine's regular expressions by grammar pattern. A grammar's first block made hundreds at once
// (TypeScript's ~550 ms in one task: the engine builds Unicode property classes slowly), so a
// language's patterns are made ahead, a few at a time between frames, before its first block.
const made = new Map<string, RegExp | Error>()
const makeRegExp = (pattern: string) => defaultJavaScriptRegexConstructor(pattern, { target: "auto" })

export function getSharedHighlighter(): Promise<HighlighterCore> {
  shared ??= createHighlighterCore({ themes: [agentryTheme], langs: [], engine: createJavaScriptRegexEngine({ forgiving: true, cache: made, regexConstructor: makeRegExp }) })
  return shared
}

const loading = new Map<string, Promise<boolean>>()

/** Loads a grammar on first use; false when the highlighter does not know the language. */
export async function ensureLanguage(highlighter: HighlighterCore, lang: string): Promise<boolean> {
  if (lang === "text" || highlighter.getLoadedLanguages().includes(lang)) return true
  if (!(lang in bundledLanguages)) return false
  let pending = loading.get(lang)
  if (!pending) {
    pending = bundledLanguages[lang as keyof typeof bundledLanguages]()
      .then(async ({ default: grammars }) => {
        // the language's own grammar, last after those it embeds (theirs are made when met)
        await makeAhead(grammars.at(-1))
        await highlighter.loadLanguage(grammars)
      })
      .then(() => true)
      .catch(() => false)
    loading.set(lang, pending)
  }
  return pending
}

/** How many patterns are made (for tests). */
export const patternsMade = () => made.size

const SLICE_MS = 8
const pause = () => new Promise((resolve) => setTimeout(resolve, 0))

const patternsOf = (node: unknown, out: string[]) => {
  if (!node || typeof node !== "object") return
  for (const [key, value] of Object.entries(node)) {
    if (typeof value === "string") {
      if (key === "match" || key === "begin" || key === "end" || key === "while") out.push(value)
    } else patternsOf(value, out)
  }
}

async function makeAhead(grammar: object | undefined) {
  const patterns: string[] = []
  patternsOf(grammar, patterns)
  let start = performance.now()
  for (const pattern of patterns) {
    if (made.has(pattern)) continue
    try {
      made.set(pattern, makeRegExp(pattern))
    } catch (error) {
      made.set(pattern, error as Error)
    }
    if (performance.now() - start >= SLICE_MS) {
      await pause()
      start = performance.now()
    }
  }
}

const BLOCK = /<pre><code(?: class="language-([^"]+)")?>([\s\S]*?)<\/code><\/pre>/g

const unescape = (code: string) =>
  code.replace(/&lt;/g, "<").replace(/&gt;/g, ">").replace(/&amp;/g, "&").replace(/&quot;/g, '"').replace(/&#39;/g, "'")

export async function highlightCodeBlocks(html: string): Promise<string> {
  const blocks = [...html.matchAll(BLOCK)]
  if (blocks.length === 0) return html
  const highlighter = await getSharedHighlighter()
  let out = html
  for (const [whole, language, code] of blocks) {
    const wanted = (language ?? "text").toLowerCase()
    const lang = (await ensureLanguage(highlighter, wanted)) ? wanted : "text"
    const rendered = highlighter.codeToHtml(unescape(code).replace(/\n$/, ""), { lang, theme: THEME_NAME, tabindex: false })
    out = out.replace(whole, () => rendered)
  }
  return out
}

// Code blocks shown plain and highlighted later, a few at a time between frames, and only once
// they come near the viewport.
const queue: HTMLElement[] = []
const waiting = new WeakSet<HTMLElement>()
let draining = false
let observer: IntersectionObserver | undefined

function near(): IntersectionObserver | undefined {
  if (observer || typeof IntersectionObserver !== "function") return observer
  observer = new IntersectionObserver(
    (entries) => {
      for (const entry of entries) {
        if (!entry.isIntersecting) continue
        observer!.unobserve(entry.target)
        enqueue(entry.target as HTMLElement)
      }
    },
    { rootMargin: "1000px 0px" },
  )
  return observer
}

function enqueue(pre: HTMLElement) {
  queue.push(pre)
  if (!draining) {
    draining = true
    setTimeout(() => void drain(), 0)
  }
}

async function drain() {
  const highlighter = await getSharedHighlighter()
  let start = performance.now()
  while (queue.length > 0) {
    const pre = queue.shift()!
    waiting.delete(pre)
    const code = pre.querySelector(":scope > code")
    if (!pre.isConnected || !code || pre.classList.contains("shiki")) continue
    const wanted = (/(?:^|\s)language-(\S+)/.exec(code.className)?.[1] ?? "text").toLowerCase()
    const known = highlighter.getLoadedLanguages().includes(wanted) || (await ensureLanguage(highlighter, wanted))
    if (!pre.isConnected) continue
    const html = highlighter.codeToHtml((code.textContent ?? "").replace(/\n$/, ""), { lang: known ? wanted : "text", theme: THEME_NAME, tabindex: false })
    const holder = document.createElement("div")
    holder.innerHTML = sanitize(html)
    const fresh = holder.firstElementChild
    if (fresh) pre.replaceWith(fresh)
    if (performance.now() - start >= SLICE_MS) {
      await pause()
      start = performance.now()
    }
  }
  draining = false
}

/** Stops waiting for the code blocks under `root` (going away): the observer would hold them. */
export function forgetHighlights(root: ParentNode) {
  for (const pre of root.querySelectorAll<HTMLElement>("pre")) {
    if (!waiting.delete(pre)) continue
    observer?.unobserve(pre)
  }
}

/** Highlights the plain code blocks under `root` once each comes near the viewport. */
export function highlightLater(root: ParentNode) {
  for (const pre of root.querySelectorAll<HTMLElement>("pre")) {
    if (waiting.has(pre) || pre.classList.contains("shiki") || !pre.querySelector(":scope > code")) continue
    waiting.add(pre)
    const o = near()
    if (o) o.observe(pre)
    else enqueue(pre)
  }
}
