// Code blocks of rendered Markdown highlighted off the page's thread, in a worker of their own
// (on the page where there is none). The page gives the worker each language's grammars, so only
// the page's bundle carries them; the worker ends when it has had nothing to do for a while.
import type { LanguageRegistration } from "shiki/core"
import { bundledLanguages } from "shiki/langs"
import type { FromWorker, ToWorker } from "./highlight-core"
import HighlightWorker from "./highlight.worker?worker"
import { sanitize } from "./sanitize"

/** How long the worker outlives its last block. */
export const IDLE_WORKER_MS = 20_000

/** A language's grammars from the page's bundle; undefined for a language it has none for. */
async function grammarsOf(lang: string): Promise<LanguageRegistration[] | undefined> {
  if (!Object.hasOwn(bundledLanguages, lang)) return undefined
  return (await bundledLanguages[lang as keyof typeof bundledLanguages]()).default as LanguageRegistration[]
}

type Job = { resolve: (html: string) => void; reject: (error: Error) => void; code: string; lang: string }

let worker: Worker | undefined
let failed = false
let next = 0
const jobs = new Map<number, Job>()
let idleTimer: ReturnType<typeof setTimeout> | undefined

const onPage = (code: string, lang: string) => import("./highlight-core").then((core) => core.codeHtml(code, lang, grammarsOf))

function endWorker() {
  clearTimeout(idleTimer)
  idleTimer = undefined
  worker?.terminate()
  worker = undefined
}

// A worker that cannot start or breaks leaves the page highlighting on its own thread, its blocks too.
function fail(error: unknown) {
  if (!failed) console.warn("Markdown highlighting worker failed:", (error as { message?: string })?.message ?? error)
  failed = true
  endWorker()
  const left = [...jobs.values()]
  jobs.clear()
  for (const job of left) onPage(job.code, job.lang).then(job.resolve, job.reject)
}

function start(make: () => Worker): Worker {
  const made = make()
  made.addEventListener("error", (event) => {
    event.preventDefault()
    if (made === worker) fail(event)
  })
  made.addEventListener("message", (event: MessageEvent<FromWorker>) => {
    if (made !== worker) return
    const message = event.data
    if (message.type === "grammars") {
      void grammarsOf(message.lang)
        .catch(() => undefined)
        .then((grammars) => made.postMessage({ type: "grammars", lang: message.lang, grammars: grammars ?? null } satisfies ToWorker))
      return
    }
    const job = jobs.get(message.id)
    if (!job) return
    jobs.delete(message.id)
    if (message.html !== undefined) job.resolve(message.html)
    else job.reject(new Error(message.error ?? "highlighting failed"))
    if (jobs.size === 0) idleTimer = setTimeout(endWorker, IDLE_WORKER_MS)
  })
  return made
}

/** A code block's HTML (not sanitised), highlighted in `lang`, plain when there is no grammar for it. */
export function codeHtml(code: string, lang: string, make: () => Worker = () => new HighlightWorker()): Promise<string> {
  if (failed || typeof Worker === "undefined") return onPage(code, lang)
  clearTimeout(idleTimer)
  idleTimer = undefined
  worker ??= start(make)
  const id = next++
  return new Promise((resolve, reject) => {
    jobs.set(id, { resolve, reject, code, lang })
    worker!.postMessage({ type: "code", id, code, lang } satisfies ToWorker)
  })
}

/** Ends the worker (tests). */
export function endHighlightWorker() {
  endWorker()
  jobs.clear()
  failed = false
}

const BLOCK = /<pre><code(?: class="language-([^"]+)")?>([\s\S]*?)<\/code><\/pre>/g

const unescape = (code: string) =>
  code.replace(/&lt;/g, "<").replace(/&gt;/g, ">").replace(/&amp;/g, "&").replace(/&quot;/g, '"').replace(/&#39;/g, "'")

export async function highlightCodeBlocks(html: string): Promise<string> {
  const blocks = [...html.matchAll(BLOCK)]
  if (blocks.length === 0) return html
  const rendered = await Promise.all(blocks.map(([, language, code]) => codeHtml(unescape(code).replace(/\n$/, ""), language ?? "text")))
  let out = html
  blocks.forEach(([whole], i) => (out = out.replace(whole, () => rendered[i])))
  return out
}

// Code blocks shown plain and highlighted once they come near the viewport; what comes back is
// put in a few blocks at a time between frames.
const waiting = new WeakSet<HTMLElement>()
let observer: IntersectionObserver | undefined

function near(): IntersectionObserver | undefined {
  if (observer || typeof IntersectionObserver !== "function") return observer
  observer = new IntersectionObserver(
    (entries) => {
      for (const entry of entries) {
        if (!entry.isIntersecting) continue
        observer!.unobserve(entry.target)
        colour(entry.target as HTMLElement)
      }
    },
    { rootMargin: "1000px 0px" },
  )
  return observer
}

const SLICE_MS = 8
const ready: [HTMLElement, string][] = []
let placing = false

// A block stays waiting until its colours are put in, so one asked for again meanwhile is not
// highlighted twice.
function colour(pre: HTMLElement) {
  const code = pre.querySelector(":scope > code")
  if (!pre.isConnected || !code || pre.classList.contains("shiki")) return void waiting.delete(pre)
  const lang = /(?:^|\s)language-(\S+)/.exec(code.className)?.[1] ?? "text"
  codeHtml((code.textContent ?? "").replace(/\n$/, ""), lang).then(
    (html) => {
      ready.push([pre, html])
      if (!placing) {
        placing = true
        setTimeout(place, 0)
      }
    },
    () => void waiting.delete(pre),
  )
}

function place() {
  const start = performance.now()
  while (ready.length > 0 && performance.now() - start < SLICE_MS) {
    const [pre, html] = ready.shift()!
    waiting.delete(pre)
    if (!pre.isConnected || pre.classList.contains("shiki")) continue
    const holder = document.createElement("div")
    holder.innerHTML = sanitize(html)
    const fresh = holder.firstElementChild
    if (fresh) pre.replaceWith(fresh)
  }
  if (ready.length > 0) setTimeout(place, 0)
  else placing = false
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
    else colour(pre)
  }
}
