// The answers' code highlighter: Shiki with the JavaScript regular-expression engine and the theme
// "Agentry". It runs in the Markdown highlighting worker (and on the page where there is none);
// grammars come from `load`, so the worker's bundle carries none of its own.
import { createHighlighterCore, type HighlighterCore, type LanguageRegistration, type ShikiTransformer } from "shiki/core"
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

type Child = Parameters<NonNullable<ShikiTransformer["line"]>>[0]["children"][number]

const FLAGS: Record<string, string> = { "font-style:italic": "hl-i", "font-weight:bold": "hl-b", "text-decoration:underline": "hl-u" }

/** A token's inline style as classes (`hl-<variable>`, `hl-i`/`hl-b`/`hl-u`); "" for the block's own colour; undefined for a style with no class. */
function classesOf(style: string): string | undefined {
  const out: string[] = []
  for (const part of style.split(";")) {
    if (!part) continue
    const colour = /^color:var\(--([\w-]+)\)$/.exec(part)
    if (colour) {
      if (colour[1] !== "text-base") out.push(`hl-${colour[1]}`)
    } else if (FLAGS[part]) out.push(FLAGS[part])
    else return undefined
  }
  return out.join(" ")
}

// Tokens styled by class, not inline: the engine parses and resolves an inline style for each
// element on its own. Tokens in the block's own colour become plain text, and neighbours alike are
// merged, so a line holds few elements.
export const byClass: ShikiTransformer = {
  name: "token-classes",
  line(line) {
    const merged: Child[] = []
    for (const child of line.children) {
      let node = child
      if (node.type === "element" && typeof node.properties.style === "string") {
        const classes = classesOf(node.properties.style)
        if (classes === "") node = node.children.length === 1 && node.children[0].type === "text" ? node.children[0] : node
        else if (classes !== undefined) node = { ...node, properties: { class: classes } }
      }
      const last = merged.at(-1)
      if (last?.type === "text" && node.type === "text") merged[merged.length - 1] = { ...last, value: last.value + node.value }
      else if (
        last?.type === "element" && node.type === "element" && last.properties.class !== undefined && last.properties.class === node.properties.class &&
        last.children.length === 1 && last.children[0].type === "text" && node.children.length === 1 && node.children[0].type === "text"
      )
        merged[merged.length - 1] = { ...last, children: [{ ...last.children[0], value: last.children[0].value + node.children[0].value }] }
      else merged.push(node)
    }
    line.children = merged
  },
}

/** A code block's HTML (not sanitised), in its language or plain when there is no grammar for it. */
export async function codeHtml(code: string, lang: string, load: LoadGrammars): Promise<string> {
  const highlighter = await sharedHighlighter()
  const wanted = lang.toLowerCase()
  const known = await ensureLanguage(highlighter, wanted, load)
  return highlighter.codeToHtml(code, { lang: known ? wanted : "text", theme: THEME_NAME, tabindex: false, transformers: [byClass] })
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
