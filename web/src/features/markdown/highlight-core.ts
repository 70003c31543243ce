// The answers' code highlighter: Shiki with the JavaScript regular-expression engine and the theme
// "Agentry". It runs in the Markdown highlighting worker (and on the page where there is none);
// grammars come from `load`, so the worker's bundle carries none of its own.
import { createHighlighterCore, type HighlighterCore, type LanguageRegistration } from "shiki/core"
import { createJavaScriptRegexEngine } from "shiki/engine/javascript"
import { agentryTheme, THEME_NAME } from "../viewers/theme"

/** A language's grammars, those it embeds first; undefined for a language there is none for. */
type LoadGrammars = (lang: string) => Promise<LanguageRegistration[] | undefined>

let shared: Promise<HighlighterCore> | undefined

function sharedHighlighter(): Promise<HighlighterCore> {
  shared ??= createHighlighterCore({ themes: [agentryTheme], langs: [], engine: createJavaScriptRegexEngine({ forgiving: true }) })
  return shared
}

const loading = new Map<string, Promise<boolean>>()

/** Loads a grammar on first use; false when there is none for the language. */
async function ensureLanguage(highlighter: HighlighterCore, lang: string, load: LoadGrammars): Promise<boolean> {
  if (lang === "text" || highlighter.getLoadedLanguages().includes(lang)) return true
  let pending = loading.get(lang)
  if (!pending) {
    pending = load(lang)
      .then(async (grammars) => {
        if (!grammars?.length) return false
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
  const highlighter = await sharedHighlighter()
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
