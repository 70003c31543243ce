import { createSignal } from "solid-js"
import type { ProgressCallback } from "../../platform/updater"
import type { ToastOptions } from "../../ui/toast"

type Translate = (key: string, params?: Record<string, string | number>) => string | undefined

export interface DownloadDeps {
  update: (onProgress: ProgressCallback) => Promise<void>
  restart: () => Promise<void>
  toast: { show: (options: ToastOptions) => number; dismiss: (id: number) => void }
  t: Translate
}

/** Percentage of `received` in `total`, capped at 100; 0 while the total is unknown. */
export function downloadPercent(received: number, total: number): number {
  if (!(total > 0)) return 0
  return Math.min(100, Math.round((received / total) * 100))
}

/** Downloads and installs the offered update behind a progress toast, then restarts. */
export async function startUpdateDownload(deps: DownloadDeps): Promise<void> {
  const { t, toast } = deps
  const [progress, setProgress] = createSignal(0)
  const progressToast = toast.show({
    persistent: true,
    icon: "download",
    title: t("toast.update.downloading.title"),
    get description() {
      return t("toast.update.downloading.description", { progress: String(progress()) })
    },
  })
  let received = 0
  try {
    await deps.update((chunkLength, total) => {
      received += chunkLength
      setProgress(downloadPercent(received, total))
    })
  } catch {
    toast.dismiss(progressToast)
    toast.show({ variant: "error", title: t("toast.update.failed.title"), description: t("toast.update.failed.description") })
    return
  }
  toast.dismiss(progressToast)
  toast.show({
    persistent: true,
    icon: "download",
    title: t("toast.update.installing.title"),
    description: t("toast.update.installing.description"),
  })
  await deps.restart().catch(() => {})
}
