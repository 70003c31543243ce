import { initI18n, t as desktopT } from "../../i18n/desktop"
import type { Translate } from "../../i18n/translate"
import { invoke as bridgeInvoke, type Invoke } from "../../bridge/invoke"
import type { UpdateMetadata } from "../../bridge/plugin-commands"
import { osType } from "../../platform/plugins"

// The application menu's "Check for Updates...": the same plugin steps as the page's flow, but
// every outcome is told in a native message box.

export interface RunUpdaterDeps {
  invoke: Invoke
  t: Translate
  os: () => string | undefined
  ready: () => Promise<unknown>
}

const defaults = (): RunUpdaterDeps => ({ invoke: bridgeInvoke, t: desktopT, os: osType, ready: initI18n })

/** `alertOnFail` is accepted for the menu's call but every failure is shown. */
export async function runUpdater(_options: { alertOnFail?: boolean } = {}, overrides: Partial<RunUpdaterDeps> = {}) {
  const { invoke, t, os, ready } = { ...defaults(), ...overrides }
  await ready().catch(() => {})
  const message = (key: string, titleKey: string) =>
    invoke("plugin:dialog|message", { message: t(key) ?? "", title: t(titleKey) ?? "" }).catch(() => {})
  const killSidecar = () => invoke("kill_sidecar").catch(() => {})

  let found: UpdateMetadata | null
  try {
    found = await invoke("plugin:updater|check")
  } catch {
    await message("desktop.updater.checkFailed.message", "desktop.updater.checkFailed.title")
    return
  }
  if (!found) {
    await message("desktop.updater.none.message", "desktop.updater.none.title")
    return
  }
  try {
    await invoke("plugin:updater|download", { rid: found.rid })
  } catch {
    await message("desktop.updater.downloadFailed.message", "desktop.updater.downloadFailed.title")
    return
  }
  const version = typeof found.version === "string" ? found.version : ""
  const install = await invoke("plugin:dialog|ask", {
    message: t("desktop.updater.downloaded.prompt", { version }) ?? "",
    title: t("desktop.updater.downloaded.title") ?? "",
  }).catch(() => false)
  if (!install) return
  await killSidecar()
  try {
    await invoke("plugin:updater|install", { rid: found.rid })
  } catch {
    await message("desktop.updater.installFailed.message", "desktop.updater.installFailed.title")
    return
  }
  if (os() === "windows") return
  await killSidecar()
  await invoke("plugin:process|restart").catch(() => {})
}
