import { Toast, toaster } from "@kobalte/core/toast"
import { For, Show, type JSX } from "solid-js"
import { Portal } from "solid-js/web"
import { Spinner } from "./basics"
import { Icon } from "./icon"
import type { IconName } from "./icons"
import { useUiI18n } from "./i18n"

export interface ToastAction {
  label: string
  onClick: (() => void) | "dismiss"
}

export interface ToastOptions {
  title?: string
  description?: string
  icon?: IconName
  variant?: "default" | "error" | "success" | (string & {})
  duration?: number
  persistent?: boolean
  /** Work in progress: a spinner in place of the icon. */
  busy?: boolean
  actions?: ToastAction[]
}

/** Shows a toast in the application's region and returns its id; a text is the description alone. */
export function showToast(options: ToastOptions | string): number {
  const opts: ToastOptions = typeof options === "string" ? { description: options } : options
  return toaster.show((props) => <ToastView id={props.toastId} {...opts} />)
}

export function dismissToast(id: number) {
  toaster.dismiss(id)
}

export const toast = { show: showToast, dismiss: dismissToast, clear: () => toaster.clear() }

// Focus inside the region pauses every toast's timer until focus leaves it; a focused button
// that disappears with its toast never reports leaving, so it lets go of focus first.
function releaseFocus(event: Event) {
  const target = event.currentTarget as HTMLElement | null
  if (target && target.contains(document.activeElement)) (document.activeElement as HTMLElement).blur()
}

function ToastView(props: ToastOptions & { id: number }) {
  const { t } = useUiI18n()
  return (
    <Toast
      toastId={props.id}
      data-component="toast"
      data-variant={props.variant ?? "default"}
      duration={props.duration}
      persistent={props.persistent}
    >
      <Show when={props.busy} fallback={<Show when={props.icon}>{(name) => <Icon data-slot="toast-icon" name={name()} />}</Show>}>
        <Spinner class="size-4 shrink-0" />
      </Show>
      <div data-slot="toast-content">
        <Show when={props.title}>
          <Toast.Title data-slot="toast-title">{props.title}</Toast.Title>
        </Show>
        <Show when={props.description}>
          <Toast.Description data-slot="toast-description">{props.description}</Toast.Description>
        </Show>
        <Show when={props.actions?.length}>
          <div data-slot="toast-actions">
            <For each={props.actions}>
              {(action) => (
                <button
                  type="button"
                  data-slot="toast-action"
                  onClick={(event) => {
                    releaseFocus(event)
                    if (typeof action.onClick === "function") action.onClick()
                    toaster.dismiss(props.id)
                  }}
                >
                  {action.label}
                </button>
              )}
            </For>
          </div>
        </Show>
      </div>
      <Toast.CloseButton data-slot="toast-close-button" onClick={releaseFocus} aria-label={t("ui.common.dismiss") ?? "Dismiss"}>
        <Icon name="close-small" size="small" />
      </Toast.CloseButton>
      <Show when={!props.persistent}>
        <Toast.ProgressTrack data-slot="toast-progress-track">
          <Toast.ProgressFill data-slot="toast-progress-fill" />
        </Toast.ProgressTrack>
      </Show>
    </Toast>
  )
}

/** The fixed area where toasts appear (5 s each, at most 3 at once, Alt+T to focus). */
export function ToastRegion(props: { children?: JSX.Element }) {
  return (
    <Portal>
      <Toast.Region data-component="toast-region" limit={3} duration={5000} swipeDirection="right" swipeThreshold={50}>
        <Toast.List data-slot="toast-list" />
        {props.children}
      </Toast.Region>
    </Portal>
  )
}
