import { initI18n, t } from "../../i18n/desktop"
import type { Translate } from "../../i18n/translate"
import { commands } from "../../bridge/commands"
import { invoke } from "../../bridge/invoke"
import { invoke as untypedInvoke, listen } from "../../bridge/ipc"
import { readOsType } from "./os"

// Texts here come from the desktop translator: outside the component tree, in the locale fixed
// at page load.

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error))

const message = (text: string, title: string) =>
  invoke("plugin:dialog|message", { message: text, title }).catch(() => {})

/** Installs the command-line tool and tells the user where it went, or why it failed. */
export async function installCli() {
  await initI18n().catch(() => {})
  try {
    const path = await commands.installCli()
    await message(t("desktop.cli.installed.message", { path }) ?? "", t("desktop.cli.installed.title") ?? "")
  } catch (error) {
    await message(t("desktop.cli.failed.message", { error: errorText(error) }) ?? "", t("desktop.cli.failed.title") ?? "")
  }
}

export type MenuItem =
  | { kind: "item"; id: string; text: string; enabled: boolean }
  | { kind: "predefined"; item: "About" | "Hide" | "HideOthers" | "ShowAll" | "Quit" | "Undo" | "Redo" | "Cut" | "Copy" | "Paste" | "SelectAll" }
  | { kind: "separator" }
  | { kind: "submenu"; text: string; items: MenuItem[] }

export type MenuOptions = {
  /** The update check and install offer of the updater flow. */
  runUpdater: () => unknown
  /** Whether this build updates itself; by default the flag the native set-up step injects. */
  updaterEnabled?: boolean
}

const injectedUpdaterFlag = () =>
  (window as unknown as { __ZENTIL__?: { updaterEnabled?: unknown } }).__ZENTIL__?.updaterEnabled === true

/** The application menu: the program's own submenu and the edit submenu. */
export function appMenu(t: Translate, updaterEnabled: boolean): MenuItem[] {
  const item = (id: string, key: string, enabled = true): MenuItem => ({ kind: "item", id, text: t(key) ?? "", enabled })
  const predefined = (name: Extract<MenuItem, { kind: "predefined" }>["item"]): MenuItem => ({ kind: "predefined", item: name })
  const separator: MenuItem = { kind: "separator" }
  return [
    {
      kind: "submenu",
      text: "Zentil",
      items: [
        predefined("About"),
        item("check-for-updates", "desktop.menu.checkForUpdates", updaterEnabled),
        item("install-cli", "desktop.menu.installCli"),
        item("reload-webview", "desktop.menu.reloadWebview"),
        item("restart", "desktop.menu.restart"),
        separator,
        predefined("Hide"),
        predefined("HideOthers"),
        predefined("ShowAll"),
        separator,
        predefined("Quit"),
      ],
    },
    {
      kind: "submenu",
      text: "Edit",
      items: [
        predefined("Undo"),
        predefined("Redo"),
        separator,
        predefined("Cut"),
        predefined("Copy"),
        predefined("Paste"),
        predefined("SelectAll"),
      ],
    },
  ]
}

async function restart() {
  await commands.killSidecar().catch(() => {})
  await invoke("plugin:process|restart").catch(() => {})
}

/**
 * Sets the application menu. Only macOS has one; elsewhere this returns as soon as the system
 * is known. The native side draws the menu from the item tree and reports the chosen item's id
 * as the "menu://action" event.
 */
export async function createMenu(options: MenuOptions) {
  if ((await readOsType()) !== "macos") return
  await initI18n().catch(() => {})
  const actions: Record<string, () => unknown> = {
    "check-for-updates": () => options.runUpdater(),
    "install-cli": () => installCli(),
    "reload-webview": () => window.location.reload(),
    restart,
  }
  try {
    await listen<unknown>("menu://action", (event) => {
      const action = typeof event.payload === "string" ? actions[event.payload] : undefined
      if (action) void Promise.resolve(action()).catch(() => {})
    })
    // Not among the declared plugin commands: only a macOS shell would answer it.
    await untypedInvoke("plugin:menu|set_app_menu", { items: appMenu(t, options.updaterEnabled ?? injectedUpdaterFlag()) })
  } catch {
    // the window keeps the system's default menu
  }
}
