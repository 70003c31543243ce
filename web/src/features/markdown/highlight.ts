// Code blocks of rendered Markdown highlighted in the viewers' workers with the page's theme; on the
// page's own highlighter where there are no workers (and for the parser's one-pass HTML).
import { createHighlighterCore, type HighlighterCore } from "shiki/core"
import { createJavaScriptRegexEngine } from "shiki/engine/javascript"
import { bundledLanguages, bundledLanguagesInfo } from "shiki/langs"
import type { FileContents, SupportedLanguages, ThemedFileResult } from "@pierre/diffs"
import type { WorkerPoolManager } from "@pierre/diffs/worker"
import { toHtml } from "hast-util-to-html"
import { getWorkerPool, holdWorkerPools } from "../viewers/pool"
import { agentryTheme, THEME_NAME } from "../viewers/theme"
import { sanitize } from "./sanitize"

let shared: Promise<HighlighterCore> | undefined

export function getSharedHighlighter(): Promise<HighlighterCore> {
  shared ??= createHighlighterCore({ themes: [agentryTheme], langs: [], engine: createJavaScriptRegexEngine({ forgiving: true }) })
  return shared
}

const loading = new Map<string, Promise<boolean>>()

/** Loads a grammar on first use; false when the highlighter does not know the language. */
export async function ensureLanguage(highlighter: HighlighterCore, lang: string): Promise<boolean> {
  if (lang === "text" || highlighter.getLoadedLanguages().includes(lang)) return true
  if (!(lang in bundledLanguages)) return false
  let pending = loading.get(lang)
  if (!pending) {
    pending = highlighter
      .loadLanguage(bundledLanguages[lang as keyof typeof bundledLanguages])
      .then(() => true)
      .catch(() => false)
    loading.set(lang, pending)
  }
  return pending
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

const SLICE_MS = 8

/** The part of the viewers' worker pool the code blocks use. */
export type HighlightPool = Pick<WorkerPoolManager, "isWorkingPool" | "primeFileHighlightCache" | "getFileResultCache" | "evictFileFromCache">
let poolFor: () => HighlightPool | undefined = () => getWorkerPool("unified")

/** Where code blocks are highlighted (tests); none highlights them on the page's thread. */
export function setHighlightPool(source: () => HighlightPool | undefined) {
  poolFor = source
}

let canonical: Map<string, string> | undefined
/** The grammar's own name for a language or one of its aliases ("py" is "python"). */
function grammarName(lang: string): string | undefined {
  if (!canonical) {
    canonical = new Map()
    for (const info of bundledLanguagesInfo) {
      canonical.set(info.id, info.id)
      for (const alias of info.aliases ?? []) canonical.set(alias, info.id)
    }
  }
  return canonical.get(lang)
}

const escapeHtml = (text: string) => text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;")
const PRE_OPEN = '<pre class="shiki Agentry" style="background-color:transparent;color:var(--text-base)"><code>'

// the workers' tokens mark an empty line with a lone line break
const isBlank = (nodes: ThemedFileResult["code"]) => nodes.length === 1 && nodes[0].type === "text" && nodes[0].value === "\n"

/** A block as the page's highlighter writes it, from the lines' tokens or as plain text. */
function blockHtml(lines: ThemedFileResult["code"] | string[]): string {
  const body = lines
    .map((line) =>
      typeof line === "string"
        ? `<span class="line">${escapeHtml(line)}</span>`
        : `<span class="line">${line.type === "element" && !isBlank(line.children) ? toHtml(line.children) : ""}</span>`,
    )
    .join("\n")
  return `${PRE_OPEN}${body}</code></pre>`
}

let requests = 0
/**
 * Highlights a block in one of the viewers' workers: its grammar is compiled and run there, not
 * on the page's thread. Undefined when the pool cannot do it.
 */
async function inWorker(pool: HighlightPool, code: string, lang: string): Promise<string | undefined> {
  const name = grammarName(lang)
  if (!name) return blockHtml(code.split("\n"))
  const file: FileContents = { name: "block", contents: code, lang: name as SupportedLanguages, cacheKey: `markdown-code:${++requests}` }
  try {
    await pool.primeFileHighlightCache(file)
    const lines = pool.getFileResultCache(file)?.result.code
    if (!lines) return undefined
    return blockHtml(lines)
  } catch {
    return undefined
  } finally {
    pool.evictFileFromCache(file.cacheKey!)
  }
}

async function onPageThread(code: string, wanted: string): Promise<string> {
  const highlighter = await getSharedHighlighter()
  const known = highlighter.getLoadedLanguages().includes(wanted) || (await ensureLanguage(highlighter, wanted))
  return highlighter.codeToHtml(code, { lang: known ? wanted : "text", theme: THEME_NAME, tabindex: false })
}

function blockOf(pre: HTMLElement): { code: string; lang: string } | undefined {
  const code = pre.querySelector(":scope > code")
  if (!pre.isConnected || !code || pre.classList.contains("shiki")) return undefined
  const lang = (/(?:^|\s)language-(\S+)/.exec(code.className)?.[1] ?? "text").toLowerCase()
  return { code: (code.textContent ?? "").replace(/\n$/, ""), lang }
}

function replaceBlock(pre: HTMLElement, html: string) {
  if (!pre.isConnected) return
  const holder = document.createElement("div")
  holder.innerHTML = sanitize(html)
  const fresh = holder.firstElementChild
  if (fresh) pre.replaceWith(fresh)
}

// The blocks waiting go to the workers together (two at work at a time); their results are put in
// place in order, a few between frames.
async function drain() {
  const pool = poolFor()
  const release = pool ? holdWorkerPools() : () => {}
  try {
    let start = performance.now()
    while (queue.length > 0) {
      const batch = queue.splice(0).map((pre) => {
        waiting.delete(pre)
        const block = blockOf(pre)
        const html = !block ? undefined : pool?.isWorkingPool() ? inWorker(pool, block.code, block.lang) : undefined
        return { pre, block, html }
      })
      for (const { pre, block, html } of batch) {
        if (!block) continue
        const done = (await html) ?? (pre.isConnected ? await onPageThread(block.code, block.lang) : undefined)
        if (done !== undefined) replaceBlock(pre, done)
        if (performance.now() - start >= SLICE_MS) {
          await new Promise((resolve) => setTimeout(resolve, 0))
          start = performance.now()
        }
      }
    }
  } finally {
    release()
    draining = false
  }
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
