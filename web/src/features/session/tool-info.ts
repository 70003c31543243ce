// Per-tool icon and title, error cards, diagnostics and output clean-up for the tool views.
import type { IconName } from "../../ui/icons"

export interface ToolInfo {
  icon: IconName
  key?: string
  params?: Record<string, string>
  title?: string
}

const INFO: Record<string, ToolInfo> = {
  read: { icon: "glasses", key: "ui.tool.read" },
  list: { icon: "bullet-list", key: "ui.tool.list" },
  glob: { icon: "magnifying-glass-menu", key: "ui.tool.glob" },
  grep: { icon: "magnifying-glass-menu", key: "ui.tool.grep" },
  webfetch: { icon: "window-cursor", key: "ui.tool.webfetch" },
  task: { icon: "task", key: "ui.tool.agent", params: { type: "task" } },
  bash: { icon: "console", key: "ui.tool.shell" },
  edit: { icon: "code-lines", key: "ui.messagePart.title.edit" },
  write: { icon: "code-lines", key: "ui.messagePart.title.write" },
  apply_patch: { icon: "code-lines", key: "ui.tool.patch" },
  todowrite: { icon: "checklist", key: "ui.tool.todos" },
  todoread: { icon: "checklist", key: "ui.tool.todos.read" },
  question: { icon: "bubble-5", key: "ui.tool.questions" },
}

export function getToolInfo(tool: string): ToolInfo {
  return Object.hasOwn(INFO, tool) ? INFO[tool] : { icon: "mcp", title: tool }
}



/** An error text as a card: "Error: Name: message" gives a title when the head is short. */
export function splitError(text: string): { title?: string; message: string } {
  const stripped = text.replace(/^Error: /, "")
  const at = stripped.indexOf(": ")
  if (at < 0) return { message: stripped }
  const head = stripped.slice(0, at)
  if (head.length >= 30) return { message: stripped }
  return { title: head, message: stripped.slice(at + 2) }
}

export interface Diagnostic {
  severity?: number
  range?: { start?: { line?: number; character?: number } }
  message?: string
}

/** The first three errors reported for a file. */
export function getDiagnostics(map: unknown, file: string | undefined): Diagnostic[] {
  if (!file || !map || typeof map !== "object") return []
  const list = (map as Record<string, unknown>)[file]
  if (!Array.isArray(list)) return []
  return (list as Diagnostic[]).filter((d) => d?.severity === 1).slice(0, 3)
}

export const diagnosticLocation = (d: Diagnostic) =>
  `[${(d.range?.start?.line ?? 0) + 1}:${(d.range?.start?.character ?? 0) + 1}]`

// CSI, OSC and the two-byte escapes a terminal program can print.
// eslint-disable-next-line no-control-regex
const ANSI = /\u001b\[[0-?]*[ -/]*[@-~]|\u001b\][^\u0007\u001b]*(?:\u0007|\u001b\\)|\u001b[@-Z\\-_]|\u009b[0-?]*[ -/]*[@-~]/g

export const stripAnsi = (text: string) => text.replace(ANSI, "")

/** Absolute paths under the project read as project-relative. */
export function relativizeProjectPaths(text: string, directory: string | undefined): string {
  // a search, not a copy, when there is nothing to replace
  if (!directory || !text.includes(directory)) return text
  return text.split(directory + "/").join("").split(directory).join("")
}

export const fileName = (path: string | undefined) => (path ?? "").split("/").filter(Boolean).pop() ?? ""

/** Directory part of a path (ending in "/"), relative to the project; "/" when there is none. */
export function directoryOf(path: string | undefined, directory?: string): string {
  if (!path) return "/"
  const at = path.lastIndexOf("/")
  const dir = at < 0 ? "/" : path.slice(0, at + 1)
  const rel = relativizeProjectPaths(dir, directory)
  return rel || "/"
}

/** A fenced block that cannot be closed by the content it holds. */
export function fence(info: string, body: string): string {
  const longest = Math.max(2, ...[...body.matchAll(/`+/g)].map((m) => m[0].length))
  const ticks = "`".repeat(longest + 1)
  return `${ticks}${info}\n${body}\n${ticks}`
}

export function bashMarkdown(command: string, output: string | undefined): string {
  const body = "$ " + command + (output ? "\n\n" + stripAnsi(output) : "")
  return fence("command", body)
}
