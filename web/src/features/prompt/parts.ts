// The composer's content as an ordered list of parts: text, file and agent
// pills carry their offsets in the concatenated text; images ride along.

export interface FileSelection {
  startLine: number
  startChar?: number
  endLine: number
  endChar?: number
}

export interface TextPart {
  type: "text"
  content: string
  start: number
  end: number
}

export interface FilePart {
  type: "file"
  path: string
  content: string
  start: number
  end: number
  selection?: FileSelection
}

export interface AgentPart {
  type: "agent"
  name: string
  content: string
  start: number
  end: number
}

export interface ImagePart {
  type: "image"
  id: string
  filename: string
  mime: string
  dataUrl: string
}

export type ContentPart = TextPart | FilePart | AgentPart
export type PromptPart = ContentPart | ImagePart
export type Prompt = PromptPart[]

export const emptyPrompt = (): Prompt => [{ type: "text", content: "", start: 0, end: 0 }]

export const ACCEPTED_ATTACHMENTS = ["image/png", "image/jpeg", "image/gif", "image/webp", "application/pdf"]

export const ZWSP = "\u200B"

export function isContentPart(part: PromptPart): part is ContentPart {
  return part.type !== "image"
}

export function promptText(prompt: Prompt): string {
  return prompt.map((p) => (isContentPart(p) ? p.content : "")).join("")
}

export const promptLength = (prompt: Prompt) => promptText(prompt).length

export function imagesOf(prompt: Prompt): ImagePart[] {
  return prompt.filter((p): p is ImagePart => p.type === "image")
}

function sameSelection(a?: FileSelection, b?: FileSelection): boolean {
  if (!a || !b) return !a && !b
  return a.startLine === b.startLine && a.startChar === b.startChar && a.endLine === b.endLine && a.endChar === b.endChar
}

export function isPromptEqual(a: Prompt, b: Prompt): boolean {
  if (a.length !== b.length) return false
  return a.every((x, i) => {
    const y = b[i]
    if (x.type !== y.type) return false
    switch (x.type) {
      case "text":
        return x.content === (y as TextPart).content
      case "file":
        return x.path === (y as FilePart).path && sameSelection(x.selection, (y as FilePart).selection)
      case "agent":
        return x.name === (y as AgentPart).name
      case "image":
        return x.id === (y as ImagePart).id
    }
  })
}

// JSON, not structuredClone: store proxies cannot be structured-cloned.
export const clonePrompt = (prompt: Prompt): Prompt => JSON.parse(JSON.stringify(prompt))

/** Offsets recomputed from the contents, so parts built piecemeal line up again. */
export function withOffsets(parts: Prompt): Prompt {
  let at = 0
  const out: Prompt = []
  for (const part of parts) {
    if (!isContentPart(part)) {
      out.push(part)
      continue
    }
    out.push({ ...part, start: at, end: at + part.content.length })
    at += part.content.length
  }
  return out.some(isContentPart) ? out : [...emptyPrompt(), ...out]
}

/** A file name of at most `limit` characters that keeps its extension. */
export function getFilenameTruncated(path: string, limit = 14): string {
  const name = path.split("/").pop() ?? path
  if (name.length <= limit) return name
  const dot = name.lastIndexOf(".")
  const ext = dot > 0 ? name.slice(dot) : ""
  const keep = Math.max(1, limit - ext.length - 1)
  return name.slice(0, keep) + "…" + ext
}
