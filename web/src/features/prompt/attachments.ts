// Files pasted or dropped into the composer, read as data URLs.
import { ACCEPTED_ATTACHMENTS, type ImagePart } from "./parts"

export const isAccepted = (file: { type: string }) => ACCEPTED_ATTACHMENTS.includes(file.type)

export function readAttachment(file: File): Promise<ImagePart> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader()
    reader.onerror = () => reject(reader.error ?? new Error("read failed"))
    reader.onload = () =>
      resolve({ type: "image", id: crypto.randomUUID(), filename: file.name, mime: file.type, dataUrl: String(reader.result) })
    reader.readAsDataURL(file)
  })
}

/** File references from a drop: a "file:" text, else the file:// lines of a URI list. */
export function droppedPaths(text: string | undefined, uriList: string | undefined): string[] {
  if (text?.startsWith("file:")) return [text.slice("file:".length)]
  if (!uriList) return []
  return uriList
    .split(/\r?\n/)
    .filter((line) => line.startsWith("file://"))
    .map((line) => decodeURIComponent(line.slice("file://".length)))
}
