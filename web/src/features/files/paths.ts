// Canonical project-relative paths and the ids of file tabs. Every path form the page meets
// (file:// links, links with a query or line anchor, Git's quoted form, absolute paths inside
// the project) comes down to one text with "/" separators and no leading "/" or "./".

export const FILE_TAB_PREFIX = "file://"

export function stripFileProtocol(path: string): string {
  return path.startsWith(FILE_TAB_PREFIX) ? path.slice(FILE_TAB_PREFIX.length) : path
}

export function stripQueryAndHash(path: string): string {
  const cut = [path.indexOf("?"), path.indexOf("#")].filter((i) => i !== -1)
  return cut.length ? path.slice(0, Math.min(...cut)) : path
}

const ESCAPES: Record<string, number> = { n: 10, r: 13, t: 9, b: 8, f: 12, v: 11 }

/** Git's C-style quoted path ("src/a\303\251.txt") decoded to text; anything unquoted is returned as is. */
export function unquoteGitPath(path: string): string {
  if (path.length < 2 || !path.startsWith('"') || !path.endsWith('"')) return path
  const body = path.slice(1, -1)
  const bytes: number[] = []
  const encoder = new TextEncoder()
  const pushText = (text: string) => bytes.push(...encoder.encode(text))
  for (let i = 0; i < body.length; i++) {
    const ch = body[i]
    if (ch !== "\\") {
      // One character at a time so a surrogate pair stays whole.
      const code = body.codePointAt(i)!
      const whole = String.fromCodePoint(code)
      pushText(whole)
      i += whole.length - 1
      continue
    }
    const next = body[i + 1]
    if (next === undefined) {
      bytes.push(0x5c)
      break
    }
    i++
    if (next in ESCAPES) bytes.push(ESCAPES[next])
    else if (/[0-7]/.test(next)) {
      let digits = next
      while (digits.length < 3 && /[0-7]/.test(body[i + 1] ?? "")) digits += body[++i]
      bytes.push(parseInt(digits, 8) & 0xff)
    } else pushText(next)
  }
  return new TextDecoder().decode(new Uint8Array(bytes))
}

/** Any path form → the canonical path relative to `root` (the project directory). */
export function normalizePath(input: string, root: string): string {
  let path = unquoteGitPath(stripQueryAndHash(stripFileProtocol(input)))
  if (root) {
    if (path.startsWith(root + "/")) path = path.slice(root.length + 1)
    // The root itself; a sibling folder that merely shares the root's prefix keeps its name.
    else if (path === root) path = ""
  }
  if (path.startsWith("./")) path = path.slice(2)
  if (path.startsWith("/")) path = path.slice(1)
  return path
}

export function fileName(path: string): string {
  const parts = path.split(/[/\\]/).filter((p) => p !== "")
  return parts[parts.length - 1] ?? ""
}

export function tabFor(path: string, root: string): string {
  return FILE_TAB_PREFIX + normalizePath(path, root)
}

export function pathFromTab(tab: string, root: string): string | undefined {
  return tab.startsWith(FILE_TAB_PREFIX) ? normalizePath(tab, root) : undefined
}

export const BINARY_EXTENSIONS = new Set(
  "docx doc xlsx xls pptx ppt pdf zip tar gz rar 7z exe dll so dylib dmg iso img mp4 mov avi mkv wmv mp3 wav flac aac ogg ttf otf woff woff2".split(
    " ",
  ),
)

/** Text after the last ".", lower-cased; the whole path when there is no dot. */
export function extensionOf(path: string): string {
  const dot = path.lastIndexOf(".")
  return (dot === -1 ? path : path.slice(dot + 1)).toLowerCase()
}

export const isBinaryPath = (path: string) => BINARY_EXTENSIONS.has(extensionOf(path))

/** Pictures shown as images, not as text (SVG is shown as both, so it is not one of them). */
const PICTURE_EXTENSIONS = new Set("png jpg jpeg gif webp bmp ico avif".split(" "))
export const isPicturePath = (path: string) => path.includes(".") && PICTURE_EXTENSIONS.has(extensionOf(path))
