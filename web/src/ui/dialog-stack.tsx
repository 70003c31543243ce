import { createRoot, createSignal, getOwner, onCleanup, runWithOwner, Show, type JSX, type Owner } from "solid-js"
import { createSimpleContext } from "./simple-context"

// One modal dialog at a time. A new dialog replaces the open one at once;
// closing plays the closing state and disposes the dialog 100 ms later. Escape closes the
// dialog unless a popup inside it (an open select or menu) is there to take it first. Once the
// last dialog is gone the keyboard goes back to where it was, or, when that element is gone
// too, to the page's home for it (the element marked `data-focus-home`, the prompt).

export const CLOSE_DELAY_MS = 100

/** Popups that close on Escape by themselves, ahead of the dialog they open in. */
const OPEN_POPUP = '[data-component="select-content"], [role="menu"]'

function focusedElement(): HTMLElement | null {
  const at = document.activeElement
  return at instanceof HTMLElement && at !== document.body ? at : null
}

interface Entry {
  id: number
  element: JSX.Element
  owner: Owner | null
  dispose: () => void
  onClose?: () => void
}

export interface DialogStack {
  show: (render: () => JSX.Element, onClose?: () => void) => void
  showWithOwner: (owner: Owner | null, render: () => JSX.Element, onClose?: () => void) => void
  close: () => void
  active: () => Entry | undefined
  closing: () => boolean
}

function createDialogStack(): DialogStack {
  const [active, setActive] = createSignal<Entry>()
  const [closing, setClosing] = createSignal(false)
  let nextId = 0
  const providerOwner = getOwner()
  let pending: ReturnType<typeof setTimeout> | undefined
  let returnTo: HTMLElement | null = null

  // After the dialog's own clean-up has had its turn: focus left on nothing goes back.
  const restoreFocus = () =>
    setTimeout(() => {
      if (active() || focusedElement()?.isConnected) return
      const target = returnTo?.isConnected ? returnTo : document.querySelector<HTMLElement>("[data-focus-home]")
      returnTo = null
      target?.focus({ preventScroll: true })
    }, 0)

  const finish = (entry: Entry) => {
    if (active() === entry) setActive(undefined)
    setClosing(false)
    entry.dispose()
    if (!active()) restoreFocus()
  }

  const onKey = (event: KeyboardEvent) => {
    if (event.key !== "Escape" || !active() || closing()) return
    if (document.querySelector(OPEN_POPUP)) return
    event.preventDefault()
    event.stopPropagation()
    stack.close()
  }
  window.addEventListener("keydown", onKey, true)
  onCleanup(() => {
    window.removeEventListener("keydown", onKey, true)
    clearTimeout(pending)
    active()?.dispose()
  })

  const stack: DialogStack = {
    show(render, onClose) {
      stack.showWithOwner(getOwner(), render, onClose)
    },
    showWithOwner(callerOwner, render, onClose) {
      const previous = active()
      if (!previous) returnTo = focusedElement()
      const owner = previous?.owner ?? callerOwner ?? providerOwner
      if (previous) {
        clearTimeout(pending)
        setActive(undefined)
        setClosing(false)
        previous.onClose?.()
        previous.dispose()
      }
      runWithOwner(owner, () =>
        createRoot((dispose) => {
          const element = render()
          setActive({ id: ++nextId, element, owner, dispose, onClose })
        }),
      )
    },
    close() {
      const entry = active()
      if (!entry || closing()) return
      setClosing(true)
      entry.onClose?.()
      pending = setTimeout(() => finish(entry), CLOSE_DELAY_MS)
    },
    active,
    closing,
  }
  return stack
}

const context = createSimpleContext({
  name: "Dialog",
  gate: false,
  init: createDialogStack,
  wrap: (stack, children) => (
    <>
      {children}
      <Show when={stack.active()} keyed>
        {(entry) => entry.element}
      </Show>
    </>
  ),
})

export const DialogProvider = context.provider

/** The dialog stack; dialogs shown through it see the caller's contexts. */
export function useDialog(): DialogStack {
  const value = context.use()
  const owner = getOwner()
  return { ...value, show: (render, onClose) => value.showWithOwner(owner, render, onClose) }
}
