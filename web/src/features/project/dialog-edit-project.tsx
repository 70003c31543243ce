// Editing a project's name, icon, colour and workspace start-up script.
import { createSignal, For, Show } from "solid-js"
import { useGlobalSDK } from "../../context/global-sdk"
import { useGlobalSync } from "../../context/global-sync"
import { useLanguage } from "../../context/language"
import { AVATAR_COLORS, type LocalProject } from "../../context/layout-state"
import { getAvatarColors } from "../../context/layout"
import { Button } from "../../ui/button"
import { Dialog } from "../../ui/dialog"
import { useDialog } from "../../ui/dialog-stack"
import { showToast } from "../../ui/toast"
import { lastSegment } from "./workspaces"

/** The name to send: empty when it is just the folder's name. */
export function nameToSave(typed: string, worktree: string): string {
  const name = typed.trim()
  return name === lastSegment(worktree) ? "" : name
}

export const readImage = (file: File | undefined): Promise<string | undefined> =>
  new Promise((resolve) => {
    if (!file || !file.type.startsWith("image/")) return resolve(undefined)
    const reader = new FileReader()
    reader.onload = () => resolve(typeof reader.result === "string" ? reader.result : undefined)
    reader.onerror = () => resolve(undefined)
    reader.readAsDataURL(file)
  })

export function DialogEditProject(props: { project: LocalProject }) {
  const sdk = useGlobalSDK()
  const globalSync = useGlobalSync()
  const dialog = useDialog()
  const { t } = useLanguage()
  const folder = lastSegment(props.project.worktree)
  const [name, setName] = createSignal(props.project.name || folder)
  const [color, setColor] = createSignal(props.project.icon?.color || "pink")
  const [iconUrl, setIconUrl] = createSignal(props.project.icon?.override || "")
  const [startup, setStartup] = createSignal(props.project.commands?.start || "")
  const [saving, setSaving] = createSignal(false)
  const [dragOver, setDragOver] = createSignal(false)
  const [iconHover, setIconHover] = createSignal(false)
  let input: HTMLInputElement | undefined

  const accept = async (file: File | undefined) => {
    const url = await readImage(file)
    if (url) setIconUrl(url)
  }

  const save = async (event: SubmitEvent) => {
    event.preventDefault()
    if (saving()) return
    setSaving(true)
    const sentName = nameToSave(name(), props.project.worktree)
    const start = startup().trim()
    try {
      if (props.project.id && props.project.id !== "global") {
        await sdk.client.project.update({
          projectID: props.project.id,
          directory: props.project.worktree,
          name: sentName,
          icon: { color: color(), override: iconUrl() },
          commands: { start },
        })
        globalSync.project.icon(props.project.worktree, iconUrl() || undefined)
      } else {
        globalSync.project.meta(props.project.worktree, {
          name: sentName,
          icon: { color: color(), ...(iconUrl() ? { override: iconUrl() } : {}) },
          ...(start ? { commands: { start } } : {}),
        })
      }
      dialog.close()
    } catch (error) {
      showToast({ variant: "error", title: t("common.requestFailed"), description: (error as Error)?.message })
    } finally {
      setSaving(false)
    }
  }

  return (
    <Dialog title={t("dialog.project.edit.title")} class="max-w-[480px]">
      <form data-component="edit-project" class="flex flex-col gap-4" onSubmit={save}>
        <label class="flex flex-col gap-1">
          <span>{t("dialog.project.edit.name")}</span>
          <input data-component="input" name="name" autofocus placeholder={folder} value={name()} onInput={(e) => setName(e.currentTarget.value)} />
        </label>
        <div class="flex flex-col gap-1">
          <span>{t("dialog.project.edit.icon")}</span>
          <div class="flex items-center gap-3">
            <button
              type="button"
              data-slot="icon-drop"
              data-drag-over={dragOver() ? "" : undefined}
              class="relative flex h-16 w-16 items-center justify-center overflow-hidden rounded-lg"
              style={{ background: iconUrl() ? undefined : `var(${getAvatarColors(color()).background})`, color: `var(${getAvatarColors(color()).foreground})` }}
              onMouseEnter={() => setIconHover(true)}
              onMouseLeave={() => setIconHover(false)}
              onDragOver={(e) => {
                e.preventDefault()
                setDragOver(true)
              }}
              onDragLeave={() => setDragOver(false)}
              onDrop={(e) => {
                e.preventDefault()
                setDragOver(false)
                void accept(e.dataTransfer?.files?.[0])
              }}
              onClick={() => (iconUrl() && iconHover() ? setIconUrl("") : input?.click())}
            >
              <Show when={iconUrl()} fallback={<span class="text-20-medium">{(Array.from(name() || folder)[0] ?? "?").toUpperCase()}</span>}>
                <img src={iconUrl()} alt={t("dialog.project.edit.icon.alt") ?? ""} class="h-full w-full object-cover" />
              </Show>
            </button>
            <input ref={input} id="icon-upload" type="file" accept="image/*" hidden onChange={(e) => void accept(e.currentTarget.files?.[0])} />
            <div class="flex flex-col text-12-regular">
              <span>{t("dialog.project.edit.icon.hint")}</span>
              <span class="opacity-70">{t("dialog.project.edit.icon.recommended")}</span>
            </div>
          </div>
        </div>
        <Show when={!iconUrl()}>
          <div class="flex flex-col gap-1">
            <span>{t("dialog.project.edit.color")}</span>
            <div class="flex gap-2">
              <For each={AVATAR_COLORS}>
                {(c) => (
                  <button
                    type="button"
                    data-slot="color-swatch"
                    data-color={c}
                    aria-pressed={color() === c}
                    aria-label={t("dialog.project.edit.color.select", { color: c }) ?? c}
                    class="h-7 w-7 rounded-md"
                    style={{ background: `var(${getAvatarColors(c).background})`, outline: color() === c ? "2px solid var(--border-focus)" : undefined }}
                    onClick={() => setColor(c)}
                  />
                )}
              </For>
            </div>
          </div>
        </Show>
        <label class="flex flex-col gap-1">
          <span>{t("dialog.project.edit.worktree.startup")}</span>
          <span class="text-12-regular opacity-70">{t("dialog.project.edit.worktree.startup.description")}</span>
          <textarea
            data-component="input"
            name="startup"
            rows={3}
            spellcheck={false}
            class="font-mono"
            placeholder={t("dialog.project.edit.worktree.startup.placeholder") ?? ""}
            value={startup()}
            onInput={(e) => setStartup(e.currentTarget.value)}
          />
        </label>
        <div class="flex justify-end gap-2">
          <Button onClick={() => dialog.close()}>{t("common.cancel")}</Button>
          <Button type="submit" variant="primary" disabled={saving()}>
            {saving() ? t("common.saving") : t("common.save")}
          </Button>
        </div>
      </form>
    </Dialog>
  )
}
