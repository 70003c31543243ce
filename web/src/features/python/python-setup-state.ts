// What the Python set-up banner shows, worked out from its state; no Solid, no bridge.
import type { PythonStatus } from "../../bridge/commands"

/** The payload of the native "python-setup-progress" event. */
export interface PythonSetupProgress {
  stage: string
  message: string
  progress: number | null
  done: boolean
  error: string | null
}

export const PROGRESS_EVENT = "python-setup-progress"
export const STORE_FILE = "zentil.python.dat"
export const NEVER_REMIND_KEY = "python_never_remind"
export const TOAST_SHOWN_KEY = "python_toast_shown"
export const TOAST_MS = 3000

/** Stands in for the status when the check fails: the dialog then offers the install. */
export const MISSING_STATUS: PythonStatus = { installed: false, python_path: null, version: null, uv_available: false }

const STAGE_LABELS: Record<string, string> = {
  install: "正在安装 Python...",
  venv: "正在创建虚拟环境...",
  packages: "正在安装基础包...",
  verify: "正在验证安装...",
  done: "安装完成！",
  cancelled: "安装已取消",
}

export function stageLabel(progress: PythonSetupProgress | null | undefined): string {
  const stage = progress?.stage
  return stage !== undefined && Object.hasOwn(STAGE_LABELS, stage) ? STAGE_LABELS[stage] : "正在准备..."
}

/** The progress as a whole percent, halves upward; no event or no value counts as 0. */
export function pct(progress: PythonSetupProgress | null | undefined): number {
  const value = progress?.progress
  if (typeof value !== "number" || !Number.isFinite(value)) return 0
  return Math.floor(value * 100 + 0.5)
}

/** The stage has ended: no spinner, no patience note. */
export function stageSettled(progress: PythonSetupProgress | null | undefined): boolean {
  return progress?.stage === "done" || progress?.stage === "cancelled"
}

export interface BannerView {
  status: PythonStatus | undefined
  installing: boolean
  dismissed: boolean
  errorText: string | null
  doneReceived: boolean
  forced: boolean
}

export function setupDialogShown(v: BannerView): boolean {
  if (v.forced && v.status?.installed !== true) return true
  if (v.doneReceived && !v.installing) return false
  if (v.errorText !== null && !v.installing) return !v.dismissed
  return (v.status !== undefined && !v.status.installed && !v.dismissed) || v.installing
}

export function statusCardShown(v: BannerView): boolean {
  return v.forced && v.status?.installed === true && !v.installing
}

/** The text of a failed set-up: the rejection itself, its message, or a fixed fallback. */
export function failureText(error: unknown): string {
  if (typeof error === "string") return error
  if (error instanceof Error && error.message) return error.message
  if (error && typeof error === "object" && typeof (error as { message?: unknown }).message === "string")
    return (error as { message: string }).message
  return "安装失败"
}
