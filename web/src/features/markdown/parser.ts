// Markdown to HTML: the shell's native command when there is one, else marked in the page; both
// followed by math and code highlighting. The result is not yet sanitised.
import { Marked } from "marked"
import { highlightCodeBlocks } from "./highlight"
import { renderMathExpressions } from "./math"

export interface MarkdownParser {
  parse(text: string): Promise<string>
  /** As `parse`, but code blocks are left plain for the caller to highlight later. */
  render(text: string): Promise<string>
}

const escapeAttr = (value: string) =>
  value.replace(/&/g, "&amp;").replace(/"/g, "&quot;").replace(/</g, "&lt;").replace(/>/g, "&gt;")

function pageMarked(): Marked {
  return new Marked({
    gfm: true,
    renderer: {
      link({ href, title, tokens }) {
        const text = this.parser.parseInline(tokens)
        const titled = title ? ` title="${escapeAttr(title)}"` : ""
        return `<a href="${escapeAttr(href)}"${titled} class="external-link" target="_blank" rel="noopener noreferrer">${text}</a>`
      },
    },
  })
}

export function createMarkdownParser(nativeParser?: (text: string) => Promise<string>): MarkdownParser {
  let marked: Marked | undefined
  const toHtml = nativeParser ?? (async (text: string) => (marked ??= pageMarked()).parse(text) as string)
  return {
    async parse(text) {
      return highlightCodeBlocks(renderMathExpressions(await toHtml(text)))
    },
    async render(text) {
      return renderMathExpressions(await toHtml(text))
    },
  }
}
