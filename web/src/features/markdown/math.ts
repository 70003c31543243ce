// TeX math in rendered Markdown HTML: $$display$$ and $inline$ outside pre, code and kbd.
import katex from "katex"

const PROTECTED = /<(pre|code|kbd)\b[^>]*>[\s\S]*?<\/(?:pre|code|kbd)>/gi
const DISPLAY = /\$\$([\s\S]+?)\$\$/g
const INLINE = /(?<!\$)\$(?!\$)((?:\\[\s\S]|[^$\\])+?)\$(?!\$)/g

// The HTML pass escaped these; KaTeX escapes its own output again.
const decode = (text: string) =>
  text.replace(/&lt;/g, "<").replace(/&gt;/g, ">").replace(/&quot;/g, '"').replace(/&#39;/g, "'").replace(/&amp;/g, "&")

function render(whole: string, tex: string, displayMode: boolean): string {
  try {
    return katex.renderToString(decode(tex), { displayMode, throwOnError: false, output: "htmlAndMathml" })
  } catch {
    return whole
  }
}

export function renderMathInText(text: string): string {
  return text
    .replace(DISPLAY, (whole, tex: string) => render(whole, tex, true))
    .replace(INLINE, (whole, tex: string) => render(whole, tex, false))
}

export function renderMathExpressions(html: string): string {
  let out = ""
  let last = 0
  for (const match of html.matchAll(PROTECTED)) {
    out += renderMathInText(html.slice(last, match.index)) + match[0]
    last = match.index + match[0].length
  }
  return out + renderMathInText(html.slice(last))
}
