import darkTheme from "./zentil-dark.json"
import lightTheme from "./zentil-light.json"

export type ColorScheme = "system" | "light" | "dark"
export type Mode = "light" | "dark"

export interface Theme {
  $schema: string
  name: string
  id: string
  colors: Record<string, string>
}

export const THEMES: Record<string, Theme> = {
  [lightTheme.id]: lightTheme,
  [darkTheme.id]: darkTheme,
}

export const SCHEME_KEY = "zentil-color-scheme"
export const STYLE_ID = "zentil-theme"
export const PRELOAD_ID = "agentry-theme-preload"
const DARK_QUERY = "(prefers-color-scheme: dark)"

export function themeIdFor(mode: Mode): string {
  return mode === "dark" ? "zentil-dark" : "zentil-light"
}

export function isScheme(value: unknown): value is ColorScheme {
  return value === "system" || value === "light" || value === "dark"
}

export function themeToCSS(theme: Theme): string {
  return Object.entries(theme.colors)
    .map(([token, value]) => `--${token}: ${value};`)
    .join("\n  ")
}

export function getSystemMode(): Mode {
  return typeof matchMedia === "function" && matchMedia(DARK_QUERY).matches ? "dark" : "light"
}

export function systemModeQuery(): MediaQueryList | undefined {
  return typeof matchMedia === "function" ? matchMedia(DARK_QUERY) : undefined
}

export function ensureThemeStyleElement(): HTMLStyleElement {
  let el = document.getElementById(STYLE_ID) as HTMLStyleElement | null
  if (!el) {
    el = document.createElement("style")
    el.id = STYLE_ID
    document.head.appendChild(el)
  }
  return el
}

export function applyTheme(theme: Theme, mode: Mode) {
  const text = ["@layer theme {", "  :root {", `    color-scheme: ${mode};`, `    ${themeToCSS(theme)}`, "  }", "}"].join("\n")
  document.getElementById(PRELOAD_ID)?.remove()
  ensureThemeStyleElement().textContent = text
  document.documentElement.setAttribute("data-color-scheme", mode)
}

/** Stored scheme; anything unreadable or foreign counts as "system". */
export function readStoredScheme(): ColorScheme {
  try {
    const value = localStorage.getItem(SCHEME_KEY)
    if (value === null) return "system"
    if (isScheme(value)) return value
    console.warn(`Unknown colour scheme "${value}" in storage; following the system`)
  } catch {
    // storage unavailable
  }
  return "system"
}

export function storeScheme(scheme: ColorScheme) {
  try {
    localStorage.setItem(SCHEME_KEY, scheme)
  } catch {
    // storage unavailable: the choice lasts for this page load
  }
}

const MONO_TAIL = [
  '"IBM Plex Mono"',
  '"IBM Plex Mono Fallback"',
  "ui-monospace",
  "SFMono-Regular",
  "Menlo",
  "Monaco",
  "Consolas",
  '"Liberation Mono"',
  '"Courier New"',
  "monospace",
]

export const MONO_FONTS: Record<string, string[]> = {
  "ibm-plex-mono": [],
  "cascadia-code": ["Cascadia Code Nerd Font", "Cascadia Code NF", "Cascadia Mono NF"],
  "fira-code": ["Fira Code Nerd Font", "FiraMono Nerd Font", "FiraMono Nerd Font Mono"],
  hack: ["Hack Nerd Font", "Hack Nerd Font Mono"],
  inconsolata: ["Inconsolata Nerd Font", "Inconsolata Nerd Font Mono"],
  "intel-one-mono": ["Intel One Mono Nerd Font", "IntoneMono Nerd Font", "IntoneMono Nerd Font Mono"],
  iosevka: ["Iosevka Nerd Font", "Iosevka Nerd Font Mono"],
  "jetbrains-mono": [
    "JetBrains Mono Nerd Font",
    "JetBrainsMono Nerd Font Mono",
    "JetBrainsMonoNL Nerd Font",
    "JetBrainsMonoNL Nerd Font Mono",
  ],
  "meslo-lgs": ["Meslo LGS Nerd Font", "MesloLGS Nerd Font", "MesloLGM Nerd Font"],
  "roboto-mono": ["Roboto Mono Nerd Font", "RobotoMono Nerd Font", "RobotoMono Nerd Font Mono"],
  "source-code-pro": ["Source Code Pro Nerd Font", "SauceCodePro Nerd Font", "SauceCodePro Nerd Font Mono"],
  "ubuntu-mono": ["Ubuntu Mono Nerd Font", "UbuntuMono Nerd Font", "UbuntuMono Nerd Font Mono"],
}

export const MONO_FONT_IDS = Object.keys(MONO_FONTS)

/** Font stack of a monospace setting; unknown values use IBM Plex Mono. */
export function monoFontStack(id: string | undefined): string {
  const lead = (id !== undefined && Object.hasOwn(MONO_FONTS, id) ? MONO_FONTS[id] : []).map((f) => `"${f}"`)
  return [...lead, ...MONO_TAIL].join(", ")
}

export function applyMonoFont(id: string | undefined) {
  document.documentElement.style.setProperty("--font-family-mono", monoFontStack(id))
}
