import { createComponent } from "solid-js"
import { useDialog } from "../../ui/dialog-stack"
import { useLanguage } from "../../context/language"
import { usePlatform } from "../../context/platform"
import { useSettings } from "../../context/settings"
import { toast } from "../../ui/toast"
import { DialogUpdateAvailable } from "./dialog-update-available"
import { startUpdateDownload } from "./download"
import { createUpdatePoll } from "./poll"

export { createUpdatePoll, POLL_INTERVAL_MS } from "./poll"
export { startUpdateDownload, downloadPercent } from "./download"
export { DialogUpdateAvailable, releaseNotesHtml } from "./dialog-update-available"
export { runUpdater } from "./run-updater"

/**
 * The application frame's periodic update check (call it in the frame's set-up). Does nothing
 * when the platform cannot check, update and restart.
 */
export function startUpdateChecks() {
  const platform = usePlatform()
  const settings = useSettings()
  const dialog = useDialog()
  const { t } = useLanguage()
  const { checkUpdate, update, restart } = platform
  if (!checkUpdate || !update || !restart) return

  const download = () => startUpdateDownload({ update: (cb) => update(cb), restart: () => restart(), toast, t })
  createUpdatePoll({
    ready: () => settings.ready(),
    enabled: () => settings.updates.startup(),
    checkUpdate: () => checkUpdate(),
    startDownload: () => void download(),
    offer: (found, answer) => {
      dialog.show(
        () =>
          createComponent(DialogUpdateAvailable, {
            version: found.version,
            body: found.body,
            onInstall: () => {
              answer.install()
              dialog.close()
            },
            onDismiss: () => {
              answer.dismiss()
              dialog.close()
            },
          }),
        // Escape, the overlay or another dialog closing it counts as "later"
        () => answer.dismiss(),
      )
    },
  })
}
