import { Dialog as KDialog } from "@kobalte/core/dialog"
import { onMount, Show, splitProps, type JSX } from "solid-js"
import { useDialog } from "./dialog-stack"
import { IconButton } from "./button"
import { useUiI18n } from "./i18n"

export interface DialogProps {
  title?: JSX.Element
  description?: JSX.Element
  action?: JSX.Element
  size?: "normal" | "large"
  fit?: boolean
  transition?: boolean
  class?: string
  classList?: Record<string, boolean | undefined>
  children?: JSX.Element
}

/** A modal dialog of the dialog stack; open while it is the stack's entry. */
export function Dialog(props: DialogProps) {
  const dialog = useDialog()
  const { t } = useUiI18n()
  const [own] = splitProps(props, ["title", "description", "action", "size", "fit", "transition", "class", "classList", "children"])
  let content: HTMLDivElement | undefined

  onMount(() => {
    queueMicrotask(() => content?.querySelector<HTMLElement>("[autofocus]")?.focus())
  })

  return (
    <KDialog
      open
      modal
      onOpenChange={(open) => {
        if (!open) dialog.close()
      }}
    >
      <KDialog.Portal>
        <KDialog.Overlay data-component="dialog-overlay" data-closing={dialog.closing() ? "" : undefined} onClick={() => dialog.close()} />
        <div data-component="dialog" data-size={own.size ?? "normal"} data-fit={own.fit ? "" : undefined}
          data-transition={own.transition ? "" : undefined} data-closing={dialog.closing() ? "" : undefined}>
          <KDialog.Content
            ref={content}
            data-slot="dialog-content"
            class={own.class}
            classList={own.classList}
            onEscapeKeyDown={(e) => e.preventDefault()}
            onPointerDownOutside={(e) => e.preventDefault()}
            onOpenAutoFocus={(e) => {
              if (content?.querySelector("[autofocus]")) e.preventDefault()
            }}
          >
            <Show when={own.title || own.action}>
              <header data-slot="dialog-header">
                <Show when={own.title}>
                  <KDialog.Title data-slot="dialog-title">{own.title}</KDialog.Title>
                </Show>
                <div data-slot="dialog-header-actions">
                  {own.action}
                  <IconButton
                    data-slot="dialog-close-button"
                    icon="close"
                    variant="ghost"
                    aria-label={t("ui.common.close") ?? "Close"}
                    onClick={() => dialog.close()}
                  />
                </div>
              </header>
            </Show>
            <Show when={own.description}>
              <KDialog.Description data-slot="dialog-description" style={{ "margin-left": "-4px" }}>
                {own.description}
              </KDialog.Description>
            </Show>
            <div data-slot="dialog-body">{own.children}</div>
          </KDialog.Content>
        </div>
      </KDialog.Portal>
    </KDialog>
  )
}
