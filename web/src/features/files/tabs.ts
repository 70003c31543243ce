// Rules of the file tabs beside the conversation: canonical tab lists, the tab on display, the
// guard against opening very large files, and the hand-off record that keeps the prompt, the
// terminal labels and the selected lines on screen while a re-mounted page reloads its stores.
import { FILE_TAB_PREFIX } from "./paths"
import type { LineRange } from "./view-state"

export const CONTEXT_TAB = "context"
export const REVIEW_TAB = "review"
export const EMPTY_TAB = "empty"

export function normalizeTab(tab: string, normalize: (path: string) => string): string {
  return tab.startsWith(FILE_TAB_PREFIX) ? FILE_TAB_PREFIX + normalize(tab) : tab
}

/** Canonical ids without duplicates, the first occurrence kept. */
export function normalizeTabs(tabs: readonly string[], normalize: (path: string) => string): string[] {
  return [...new Set(tabs.map((t) => normalizeTab(t, normalize)))]
}

export const isFileTab = (tab: string | undefined): tab is string => !!tab && tab.startsWith(FILE_TAB_PREFIX)

/** The tab the panel shows: the active context or file tab, else the first file tab, else context, else nothing. */
export function displayedTab(all: readonly string[], active: string | undefined, normalize: (path: string) => string): string {
  if (active === CONTEXT_TAB) return CONTEXT_TAB
  if (isFileTab(active)) return normalizeTab(active, normalize)
  const file = all.find(isFileTab)
  if (file) return normalizeTab(file, normalize)
  if (all.includes(CONTEXT_TAB)) return CONTEXT_TAB
  return EMPTY_TAB
}

export const LARGE_FILE_MIB = 10

/** The size in MiB (one decimal) when a file is too large to open without asking; nothing otherwise. */
export function largeFileSize(bytes: number | undefined): string | undefined {
  if (!bytes) return undefined
  const mib = bytes / 1048576
  return mib > LARGE_FILE_MIB ? mib.toFixed(1) : undefined
}

export const largeFileTexts = (size: string) => ({
  title: `文件较大（${size} MB）`,
  description: "预览可能需要较长时间，建议在文件管理器中打开",
  open: "仍然预览",
  cancel: "取消",
})

export interface PromptPart {
  type: string
  content?: string
  path?: string
  name?: string
  filename?: string
  text?: string
}

export function buildPreviewPrompt(parts: readonly PromptPart[]): string {
  return parts
    .map((part) => {
      if (part.type === "file") return `[file:${part.path ?? ""}]`
      if (part.type === "agent") return `@${part.name ?? ""}`
      if (part.type === "image") return `[image:${part.filename ?? ""}]`
      return part.content ?? part.text ?? ""
    })
    .join("")
    .trim()
}

export function buildHandoffFiles(
  tabs: readonly string[],
  pathFromTab: (tab: string) => string | undefined,
  selected: (path: string) => LineRange | null | undefined,
): Record<string, LineRange | null> {
  const files: Record<string, LineRange | null> = {}
  for (const tab of tabs) {
    const path = pathFromTab(tab)
    if (path !== undefined) files[path] = selected(path) ?? null
  }
  return files
}

/** Outlives the page component; never persisted. */
export const handoff: { prompt: string; terminals: string[]; files: Record<string, LineRange | null> } = {
  prompt: "",
  terminals: [],
  files: {},
}
