// The answers' code highlighter: Shiki with the JavaScript regular-expression engine and the theme
// "Agentry". It runs in the Markdown highlighting worker (and on the page where there is none);
// grammars come from `load`, so the worker's bundle carries none of its own.
import { createHighlighterCore, type HighlighterCore, type LanguageRegistration } from "shiki/core"
import { createJavaScriptRegexEngine, defaultJavaScriptRegexConstructor } from "shiki/engine/javascript"
import { agentryTheme, THEME_NAME } from "../viewers/theme"

/** A language's grammars, those it embeds first; undefined for a language there is none for. */
export type LoadGrammars = (lang: string) => Promise<LanguageRegistration[] | undefined>

let shared: Promise<HighlighterCore> | undefined

// The engine's regular expressions by grammar pattern. A grammar's first block made hundreds at once
// (TypeScript's ~550 ms in one task: the engine builds Unicode property classes slowly), so a
// language's patterns are made ahead, a few at a time, before its first block.
const made = new Map<string, RegExp | Error>()
const makeRegExp = (pattern: string) => defaultJavaScriptRegexConstructor(pattern, { target: "auto" })

export function getSharedHighlighter(): Promise<HighlighterCore> {
  shared ??= createHighlighterCore({ themes: [agentryTheme], langs: [], engine: createJavaScriptRegexEngine({ forgiving: true, cache: made, regexConstructor: makeRegExp }) })
  return shared
}

const loading = new Map<string, Promise<boolean>>()

/** Loads a grammar on first use; false when there is none for the language. */
export async function ensureLanguage(highlighter: HighlighterCore, lang: string, load: LoadGrammars): Promise<boolean> {
  if (lang === "text" || highlighter.getLoadedLanguages().includes(lang)) return true
  let pending = loading.get(lang)
  if (!pending) {
    pending = load(lang)
      .then(async (grammars) => {
        if (!grammars?.length) return false
        // the language's own grammar, last after those it embeds (theirs are made when met)
        await makeAhead(grammars.at(-1))
        await highlighter.loadLanguage(grammars)
        return true
      })
      .catch(() => false)
    loading.set(lang, pending)
  }
  return pending
}

/** A code block's HTML (not sanitised), in its language or plain when there is no grammar for it. */
export async function codeHtml(code: string, lang: string, load: LoadGrammars): Promise<string> {
  const highlighter = await getSharedHighlighter()
  const wanted = lang.toLowerCase()
  const known = await ensureLanguage(highlighter, wanted, load)
  return highlighter.codeToHtml(code, { lang: known ? wanted : "text", theme: THEME_NAME, tabindex: false })
}

export type ToWorker = { type: "code"; id: number; code: string; lang: string } | { type: "grammars"; lang: string; grammars: LanguageRegistration[] | null }
export type FromWorker = { type: "html"; id: number; html?: string; error?: string } | { type: "grammars"; lang: string }

/** The worker's side: answers each code block with its HTML, asking `post`'s peer for grammars. */
export function serve(post: (message: FromWorker) => void): (message: ToWorker) => void {
  const asked = new Map<string, (grammars: LanguageRegistration[] | undefined) => void>()
  const load = (lang: string) =>
    new Promise<LanguageRegistration[] | undefined>((resolve) => {
      asked.set(lang, resolve)
      post({ type: "grammars", lang })
    })
  return (message) => {
    if (message.type === "grammars") {
      asked.get(message.lang)?.(message.grammars ?? undefined)
      asked.delete(message.lang)
      return
    }
    codeHtml(message.code, message.lang, load).then(
      (html) => post({ type: "html", id: message.id, html }),
      (error) => post({ type: "html", id: message.id, error: String(error) }),
    )
  }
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
