// What a submit sends: the editor's parts and the context items turned into
// the agent server's message parts, and the way back from a sent message to
// editor parts (undo, fork).
import { checksum } from "../../context/persist"
import type { Part } from "../../client/types"
import {
  emptyPrompt,
  imagesOf,
  promptText,
  withOffsets,
  type AgentPart,
  type FilePart,
  type FileSelection,
  type ImagePart,
  type Prompt,
  type PromptPart,
} from "./parts"

export interface ContextItem {
  type: "file"
  path: string
  selection?: FileSelection
  comment?: string
  commentID?: string
  commentOrigin?: "review" | "file"
  preview?: string
  key: string
}

export function keyForItem(item: Omit<ContextItem, "key">): string {
  const base = `file:${item.path}:${item.selection?.startLine}:${item.selection?.endLine}`
  if (item.commentID) return `${base}:c=${item.commentID}`
  const comment = item.comment?.trim()
  if (comment) return `${base}:c=${(checksum(comment) ?? "").slice(0, 8)}`
  return base
}

/** A path made absolute against the target directory. */
export function absolutePath(directory: string, path: string): string {
  if (path.startsWith("/")) return path
  return `${directory}/${path}`.replace("//", "/")
}

export function fileUrl(absolute: string, selection?: FileSelection): string {
  const base = `file://${absolute}`
  return selection ? `${base}?start=${selection.startLine}&end=${selection.endLine}` : base
}

const basename = (path: string) => path.split("/").filter(Boolean).pop() ?? path

export function commentNote(item: ContextItem): string {
  const sel = item.selection
  let where = "this file"
  if (sel) {
    const first = Math.min(sel.startLine, sel.endLine)
    const last = Math.max(sel.startLine, sel.endLine)
    where = first === last ? `line ${first}` : `lines ${first} through ${last}`
  }
  return `The user made the following comment regarding ${where} of ${item.path}: ${item.comment}`
}

export type RequestPart = Record<string, unknown> & { id: string; type: string }

/** The parts of a prompt request, in the order text, mentions, context, agents, attachments. */
export function buildRequestParts(input: {
  prompt: Prompt
  context: ContextItem[]
  directory: string
  newID: () => string
}): RequestPart[] {
  const { prompt, directory, newID } = input
  const text = promptText(prompt)
  const files: RequestPart[] = []
  const agents: RequestPart[] = []
  for (const part of prompt) {
    if (part.type === "file") {
      const abs = absolutePath(directory, part.path)
      files.push({
        id: newID(),
        type: "file",
        mime: "text/plain",
        url: fileUrl(abs, part.selection),
        filename: basename(part.path),
        source: { type: "file", text: { value: part.content, start: part.start, end: part.end }, path: abs },
      })
    } else if (part.type === "agent") {
      agents.push({ id: newID(), type: "agent", name: part.name, source: { value: part.content, start: part.start, end: part.end } })
    }
  }
  const urls = new Set(files.map((f) => f.url as string))
  const context: RequestPart[] = []
  for (const item of input.context) {
    if (item.type !== "file") continue
    const url = fileUrl(absolutePath(directory, item.path), item.selection)
    const comment = item.comment?.trim()
    if (comment) context.push({ id: newID(), type: "text", text: commentNote(item), synthetic: true })
    else if (urls.has(url)) continue
    urls.add(url)
    context.push({ id: newID(), type: "file", mime: "text/plain", url, filename: basename(item.path) })
  }
  const attachments: RequestPart[] = imagesOf(prompt).map((img) => ({
    id: newID(),
    type: "file",
    mime: img.mime,
    url: img.dataUrl,
    filename: img.filename,
  }))
  return [{ id: newID(), type: "text", text }, ...files, ...context, ...agents, ...attachments]
}

/** The project command named by the first "/word" of the text, with the rest as arguments. */
export function matchCommand(text: string, commands: string[]): { command: string; arguments: string } | undefined {
  const match = /\/(\S+)/.exec(text)
  if (!match || !commands.includes(match[1])) return undefined
  return { command: match[1], arguments: text.replace(`/${match[1]}`, "").trim() }
}

/** The text an error shows: the server's `data.message`, an error's message, else the fallback. */
export function errorMessage(error: unknown, fallback: string): string {
  if (error && typeof error === "object") {
    const data = (error as { data?: unknown }).data
    if (data && typeof data === "object" && typeof (data as { message?: unknown }).message === "string")
      return (data as { message: string }).message
    if (error instanceof Error && error.message) return error.message
  }
  return fallback
}

export function selectionFromFileUrl(url: string): FileSelection | undefined {
  const query = url.indexOf("?")
  if (query < 0) return undefined
  const params = new URLSearchParams(url.slice(query + 1))
  const start = Number(params.get("start"))
  const end = Number(params.get("end"))
  if (!params.has("start") || !params.has("end") || !Number.isFinite(start) || !Number.isFinite(end)) return undefined
  return { startLine: start, endLine: end }
}

export function textPartValue(parts: Part[]): string | undefined {
  let best: string | undefined
  for (const p of parts) {
    if (p.type !== "text" || p.synthetic || p.ignored || typeof p.text !== "string") continue
    if (best === undefined || p.text.length > best.length) best = p.text
  }
  return best
}

function relative(directory: string, path: string): string {
  const dir = directory.endsWith("/") ? directory : `${directory}/`
  return path.startsWith(dir) ? path.slice(dir.length) : path
}

interface Ref {
  value: string
  start: number
  end: number
  part: FilePart | AgentPart
}

/** Editor parts rebuilt from a sent message's parts; never empty, images last. */
export function extractPromptFromParts(parts: Part[], options: { directory: string; attachmentName?: string }): Prompt {
  const text = textPartValue(parts) ?? ""
  const refs: Ref[] = []
  const images: ImagePart[] = []
  for (const p of parts) {
    if (p.type === "file") {
      const url = typeof p.url === "string" ? p.url : ""
      if (url.startsWith("data:")) {
        images.push({
          type: "image",
          id: crypto.randomUUID(),
          filename: typeof p.filename === "string" ? p.filename : (options.attachmentName ?? "attachment"),
          mime: typeof p.mime === "string" ? p.mime : "application/octet-stream",
          dataUrl: url,
        })
        continue
      }
      const source = p.source as { text?: { value?: string; start?: number; end?: number }; path?: string } | undefined
      const st = source?.text
      if (!st || typeof st.value !== "string") continue
      const path = relative(options.directory, st.value.startsWith("@") ? st.value.slice(1) : (source?.path ?? st.value))
      const selection = selectionFromFileUrl(url)
      refs.push({
        value: st.value,
        start: st.start ?? 0,
        end: st.end ?? 0,
        part: { type: "file", path, content: st.value, start: 0, end: 0, ...(selection ? { selection } : {}) },
      })
    } else if (p.type === "agent") {
      const source = p.source as { value?: string; start?: number; end?: number } | undefined
      if (!source || typeof source.value !== "string" || typeof p.name !== "string") continue
      refs.push({
        value: source.value,
        start: source.start ?? 0,
        end: source.end ?? 0,
        part: { type: "agent", name: p.name, content: source.value, start: 0, end: 0 },
      })
    }
  }
  refs.sort((a, b) => a.start - b.start || a.end - b.end)
  const out: PromptPart[] = []
  let at = 0
  for (const ref of refs) {
    let start = text.slice(ref.start, ref.start + ref.value.length) === ref.value && ref.start >= at ? ref.start : -1
    if (start < 0) start = text.indexOf(ref.value, at)
    if (start < 0) continue
    if (start > at) out.push({ type: "text", content: text.slice(at, start), start: 0, end: 0 })
    out.push(ref.part)
    at = start + ref.value.length
  }
  if (at < text.length) out.push({ type: "text", content: text.slice(at), start: 0, end: 0 })
  const content = out.length ? withOffsets(out) : emptyPrompt()
  return [...content, ...images]
}
