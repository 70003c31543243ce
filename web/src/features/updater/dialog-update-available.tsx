import DOMPurify from "dompurify"
import { marked } from "marked"
import { Show } from "solid-js"
import { useLanguage } from "../../context/language"
import { usePlatform } from "../../context/platform"
import { Mark } from "../../ui/basics"
import { Button } from "../../ui/button"
import { Dialog } from "../../ui/dialog"

/** Release notes as sanitised HTML: the notes come from the update server. */
export function releaseNotesHtml(markdown: string): string {
  return DOMPurify.sanitize(marked.parse(markdown, { async: false, gfm: true }))
}

export function DialogUpdateAvailable(props: { version?: string; body?: string; onInstall: () => void; onDismiss: () => void }) {
  const { t } = useLanguage()
  const platform = usePlatform()
  const unknown = () => "Unknown"
  return (
    <Dialog size="normal" class="w-[min(520px,calc(100vw-32px))]!">
      <div data-component="dialog-update-available" class="flex flex-col gap-4 p-6">
        <Mark class="size-24 self-center" />
        <h2 class="text-16-semibold">{t("dialog.update.title")}</h2>
        <p class="text-14-regular">
          {t("dialog.update.description", { version: props.version || unknown(), currentVersion: platform.version || unknown() })}
        </p>
        <Show when={props.body}>
          {(body) => (
            <div data-slot="release-notes">
              <h3 class="text-14-medium">{t("dialog.update.releaseNotes")}</h3>
              {/* eslint-disable-next-line solid/no-innerhtml -- sanitised above */}
              <div data-slot="release-notes-body" class="max-h-[240px] overflow-auto" innerHTML={releaseNotesHtml(body())} />
            </div>
          )}
        </Show>
        <div class="flex justify-end gap-2">
          <Button variant="secondary" data-action="later" onClick={() => props.onDismiss()}>
            {t("dialog.update.action.later")}
          </Button>
          <Button variant="primary" data-action="install" onClick={() => props.onInstall()}>
            {t("dialog.update.action.install")}
          </Button>
        </div>
      </div>
    </Dialog>
  )
}
