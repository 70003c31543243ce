// Code blocks of rendered Markdown highlighted with the page's shared highlighter and theme.
import { createHighlighterCore, type HighlighterCore } from "shiki/core"
import { createJavaScriptRegexEngine } from "shiki/engine/javascript"
import { bundledLanguages } from "shiki/langs"
import { agentryTheme, THEME_NAME } from "../viewers/theme"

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
