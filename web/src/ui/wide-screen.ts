import { createSignal, onCleanup, onMount } from "solid-js"

/** Window width (CSS px) from which the session page shows its side panel and tracks the message in view. */
export const WIDE_SCREEN = 768

/** Whether the window is at least `WIDE_SCREEN` wide, following resizes. */
export function createWideScreen() {
  const measure = () => (typeof window === "undefined" ? true : window.innerWidth >= WIDE_SCREEN)
  const [wide, setWide] = createSignal(measure())
  const onResize = () => setWide(measure())
  onMount(() => window.addEventListener("resize", onResize))
  onCleanup(() => window.removeEventListener("resize", onResize))
  return wide
}
