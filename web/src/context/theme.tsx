import { createEffect, createSignal, on, onCleanup, onMount } from "solid-js"
import {
  applyTheme,
  getSystemMode,
  readStoredScheme,
  storeScheme,
  systemModeQuery,
  themeIdFor,
  THEMES,
  type ColorScheme,
  type Mode,
} from "../theme/themes"
import { createSimpleContext } from "../ui/simple-context"

export function createTheme() {
  const initialScheme = readStoredScheme()
  const [colorScheme, setScheme] = createSignal<ColorScheme>(initialScheme)
  const [mode, setMode] = createSignal<Mode>(initialScheme === "system" ? getSystemMode() : initialScheme)

  // applied before anything below renders, so no page shows without colours
  applyTheme(THEMES[themeIdFor(mode())], mode())
  createEffect(on(mode, (m) => applyTheme(THEMES[themeIdFor(m)], m), { defer: true }))

  onMount(() => {
    const query = systemModeQuery()
    if (!query) return
    const onChange = () => {
      if (colorScheme() === "system") setMode(getSystemMode())
    }
    query.addEventListener("change", onChange)
    onCleanup(() => query.removeEventListener("change", onChange))
  })

  const ignore = (..._args: unknown[]) => {}
  return {
    colorScheme,
    mode,
    themeId: () => themeIdFor(mode()),
    themes: THEMES,
    setColorScheme(scheme: ColorScheme) {
      setScheme(scheme)
      storeScheme(scheme)
      setMode(scheme === "system" ? getSystemMode() : scheme)
    },
    // the two built-in themes follow the mode; picking or previewing others is not offered
    setTheme: ignore,
    previewTheme: ignore,
    previewColorScheme: ignore,
    commitPreview: ignore,
    cancelPreview: ignore,
  }
}

export type ThemeContext = ReturnType<typeof createTheme>

export const { provider: ThemeProvider, use: useTheme } = createSimpleContext({
  name: "Theme",
  init: createTheme,
})
