// Slides of a PowerPoint file as cards of text: slide entries in numeric order, the text runs of
// each decoded from XML and escaped for HTML.
import type JSZip from "jszip"

export function escapeHtml(text: string): string {
  return text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;")
}

const ENTITIES: Record<string, string> = { amp: "&", lt: "<", gt: ">", quot: '"', apos: "'" }

/** XML character data: the predefined entities and numeric references; anything else stays as written. */
export function decodeXmlText(text: string): string {
  return text.replace(/&(#x[0-9a-fA-F]+|#[0-9]+|[a-z]+);/g, (whole, body: string) => {
    if (body[0] !== "#") return ENTITIES[body] ?? whole
    const code = body[1] === "x" ? parseInt(body.slice(2), 16) : parseInt(body.slice(1), 10)
    return code > 0 && code <= 0x10ffff && !(code >= 0xd800 && code <= 0xdfff) ? String.fromCodePoint(code) : whole
  })
}

const SLIDE_ENTRY = /^ppt\/slides\/slide\d+\.xml$/
const collator = new Intl.Collator(undefined, { numeric: true })

export function slideEntries(names: readonly string[]): string[] {
  return names.filter((n) => SLIDE_ENTRY.test(n)).sort(collator.compare)
}

export function slideRuns(xml: string): string[] {
  const runs: string[] = []
  for (const match of xml.matchAll(/<a:t[^>]*>([^<]*)<\/a:t>/g)) {
    const text = decodeXmlText(match[1]).trim()
    if (text) runs.push(text)
  }
  return runs
}

export function slideCard(index: number, runs: readonly string[]): string {
  const [title, ...lines] = runs
  const body =
    (title !== undefined ? `<div class="slide-title">${escapeHtml(title)}</div>` : "") +
    (lines.length ? lines.map((l) => `<div class="slide-text">${escapeHtml(l)}</div>`).join("") : `<div class="slide-empty">(empty slide)</div>`)
  return `<div class="slide-card"><div class="slide-num">${index + 1}</div><div class="slide-body">${body}</div></div>`
}

export async function extractSlides(zip: JSZip): Promise<string[][]> {
  const names = slideEntries(Object.keys(zip.files))
  return Promise.all(names.map(async (name) => slideRuns(await zip.file(name)!.async("string"))))
}

const SLIDE_STYLE = `*{margin:0;box-sizing:border-box}
body{background:#f3f4f6;font-family:system-ui,-apple-system,"PingFang SC","Microsoft YaHei",sans-serif;padding:24px;color:#1a1a1a}
.slide-count{font-size:13px;color:#6b7280;margin-bottom:16px}
.slide-card{display:flex;gap:16px;background:#fff;border-radius:12px;padding:20px 24px;margin-bottom:16px;box-shadow:0 1px 3px rgba(0,0,0,.08)}
.slide-num{flex:none;width:28px;height:28px;border-radius:50%;background:#2563eb;color:#fff;font-size:13px;display:flex;align-items:center;justify-content:center}
.slide-body{flex:1;min-width:0}
.slide-title{font-size:18px;font-weight:700;margin-bottom:8px}
.slide-text{font-size:14px;line-height:1.7}
.slide-empty{font-size:14px;color:#9ca3af}`

export function slidesDocument(slides: readonly (readonly string[])[]): string {
  return (
    `<!DOCTYPE html><html><head><meta charset="utf-8"><style>${SLIDE_STYLE}</style></head><body>` +
    `<div class="slide-count">${slides.length} slides</div>` +
    slides.map((runs, i) => slideCard(i, runs)).join("") +
    `</body></html>`
  )
}
