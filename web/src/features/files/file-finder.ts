// The file dialog of the mounted session page, for openers outside its component (the tab bar's
// "+" opens it in files mode).
import { createSignal } from "solid-js"

export type FinderMode = "files" | undefined

const [opener, setOpener] = createSignal<(mode: FinderMode) => void>()

/** Makes `open` the page's file dialog until the returned function is called. */
export function provideFileFinder(open: (mode: FinderMode) => void): () => void {
  setOpener(() => open)
  return () => {
    if (opener() === open) setOpener(undefined)
  }
}

/** Opens the file dialog; false when no session page provides one. */
export function openFileFinder(mode: FinderMode): boolean {
  const open = opener()
  if (!open) return false
  open(mode)
  return true
}
