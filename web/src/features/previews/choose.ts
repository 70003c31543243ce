// Which viewer shows a file tab: first match wins. Suffix tests are case-sensitive, so
// REPORT.DOCX is a plain binary file.
import type { FileContent } from "../../client/types"

export type ViewerKind =
  | "image"
  | "svg"
  | "word"
  | "excel"
  | "pdf"
  | "ppt"
  | "diagram"
  | "binary"
  | "text"
  | "loading"
  | "error"

/** What a preview reads of a file the page has loaded (the file store's records have this shape). */
export interface PreviewRecord {
  loaded: boolean
  error?: string
  content?: FileContent
}

const ends = (path: string, ...suffixes: string[]) => suffixes.some((s) => path.endsWith(s))

export function chooseViewer(path: string, record: PreviewRecord | undefined): ViewerKind {
  const content = record?.content
  if (record?.loaded && content) {
    const mime = content.mimeType ?? ""
    const binary = content.type === "binary"
    if (content.encoding === "base64" && mime.startsWith("image/") && mime !== "image/svg+xml") return "image"
    if (mime === "image/svg+xml") return "svg"
    if (binary && ends(path, ".docx", ".doc")) return "word"
    if (binary && ends(path, ".xlsx", ".xls")) return "excel"
    if (binary && ends(path, ".pptx", ".ppt")) return "ppt"
    if (binary && ends(path, ".pdf")) return "pdf"
    if (ends(path, ".drawio", ".drawio.xml")) return "diagram"
    if (binary) return "binary"
    return "text"
  }
  if (record?.error) return "error"
  return "loading"
}

/** The SVG's source text and picture address; `invalid` when its Base64 does not decode. */
export function svgSource(content: { content: string; encoding?: string }): { text: string; src: string; invalid: boolean } {
  if (content.encoding === "base64") {
    let text = ""
    let invalid = false
    try {
      const binary = atob(content.content)
      text = new TextDecoder().decode(Uint8Array.from(binary, (c) => c.charCodeAt(0)))
    } catch {
      invalid = true
    }
    return { text, src: `data:image/svg+xml;base64,${content.content}`, invalid }
  }
  return { text: content.content, src: `data:image/svg+xml;charset=utf-8,${encodeURIComponent(content.content)}`, invalid: false }
}
