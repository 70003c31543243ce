import { createRoot, createSignal, getOwner, onCleanup, runWithOwner, Show, type JSX, type Owner } from "solid-js"
import { createSimpleContext } from "./simple-context"

// One modal dialog at a time. A new dialog replaces the open one at once;
// closing plays the closing state and disposes the dialog 100 ms later.

export const CLOSE_DELAY_MS = 100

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

  const finish = (entry: Entry) => {
    if (active() === entry) setActive(undefined)
    setClosing(false)
    entry.dispose()
  }

  const onKey = (event: KeyboardEvent) => {
    if (event.key !== "Escape" || !active() || closing()) return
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
