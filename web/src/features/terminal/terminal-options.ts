// What a terminal view is made of apart from the emulator: colours, fonts, the socket
// address and the keys the view keeps for itself.

export interface TerminalColors {
  background: string
  foreground: string
  cursor: string
  selectionBackground: string
}

/** "#rrggbb" with an alpha as "rgba(r, g, b, a)". */
export function withAlpha(color: string, alpha: number): string {
  const hex = color.replace(/^#/, "")
  const r = parseInt(hex.slice(0, 2), 16)
  const g = parseInt(hex.slice(2, 4), 16)
  const b = parseInt(hex.slice(4, 6), 16)
  return `rgba(${r}, ${g}, ${b}, ${alpha})`
}

export function getTerminalColors(dark: boolean): TerminalColors {
  return dark
    ? { background: "#191919", foreground: "#d4d4d4", cursor: "#d4d4d4", selectionBackground: withAlpha("#d4d4d4", 0.25) }
    : { background: "#ffffff", foreground: "#1a1a1a", cursor: "#1a1a1a", selectionBackground: withAlpha("#1a1a1a", 0.2) }
}

const LEADING_FONTS: Record<string, string[]> = {
  "ibm-plex-mono": [],
  "cascadia-code": ["Cascadia Code Nerd Font", "Cascadia Code NF", "Cascadia Mono NF"],
  "fira-code": ["Fira Code Nerd Font", "FiraMono Nerd Font", "FiraMono Nerd Font Mono"],
  hack: ["Hack Nerd Font", "Hack Nerd Font Mono"],
  inconsolata: ["Inconsolata Nerd Font", "Inconsolata Nerd Font Mono"],
  "intel-one-mono": ["Intel One Mono Nerd Font", "IntoneMono Nerd Font", "IntoneMono Nerd Font Mono"],
  iosevka: ["Iosevka Nerd Font", "Iosevka Nerd Font Mono"],
  "jetbrains-mono": ["JetBrains Mono Nerd Font", "JetBrainsMono Nerd Font Mono", "JetBrainsMonoNL Nerd Font", "JetBrainsMonoNL Nerd Font Mono"],
  "meslo-lgs": ["Meslo LGS Nerd Font", "MesloLGS Nerd Font", "MesloLGM Nerd Font"],
  "roboto-mono": ["Roboto Mono Nerd Font", "RobotoMono Nerd Font", "RobotoMono Nerd Font Mono"],
  "source-code-pro": ["Source Code Pro Nerd Font", "SauceCodePro Nerd Font", "SauceCodePro Nerd Font Mono"],
  "ubuntu-mono": ["Ubuntu Mono Nerd Font", "UbuntuMono Nerd Font", "UbuntuMono Nerd Font Mono"],
}

const GENERIC_MONO = 'ui-monospace, SFMono-Regular, Menlo, Monaco, Consolas, "Liberation Mono", "Courier New", monospace'

export function monoFontFamily(key: string | undefined): string {
  const leading = Object.hasOwn(LEADING_FONTS, key ?? "") ? LEADING_FONTS[key!] : []
  return [...leading, "IBM Plex Mono", "IBM Plex Mono Fallback"].map((f) => `"${f}"`).join(", ") + ", " + GENERIC_MONO
}

export type KeyAction = "copy" | "copy-if-selected" | "consume" | "terminal"

/** What the view does with a key before the emulator sees it. */
export function terminalKeyAction(e: Pick<KeyboardEvent, "key" | "code" | "ctrlKey" | "shiftKey" | "metaKey" | "altKey">): KeyAction {
  const isC = e.key.toLowerCase() === "c" || e.code === "KeyC"
  if (e.ctrlKey && e.shiftKey && !e.metaKey && isC) return "copy"
  if (e.metaKey && !e.ctrlKey && !e.altKey && isC) return "copy-if-selected"
  if (e.ctrlKey && (e.key === "`" || e.code === "Backquote")) return "consume"
  return "terminal"
}

/**
 * The terminal socket's address. The password goes as `token`: WebKitGTK sends no
 * Authorization for user-info in a WebSocket URL, so user-info would only spread the password.
 */
export function terminalSocketUrl(server: string, ptyID: string, directory: string, password?: string | null): string {
  const url = new URL(`${server.replace(/\/+$/, "")}/pty/${encodeURIComponent(ptyID)}/connect`)
  url.protocol = url.protocol === "https:" ? "wss:" : "ws:"
  url.search = `?directory=${encodeURIComponent(directory)}`
  if (password) url.search += `&token=${encodeURIComponent(password)}`
  return url.toString()
}
