import { afterEach, describe, expect, it, vi } from "vitest"
import { resetDesktopI18nForTests, t } from "../../i18n/desktop"
import { installFakeBridge, removeFakeBridge, settle } from "./fake-bridge"
import { appMenu, createMenu, installCli, type MenuItem } from "./menu"
import { resetOsTypeForTests } from "./os"

const messages = (bridge: ReturnType<typeof installFakeBridge>) =>
  bridge.calls.filter((call) => call.command === "plugin:dialog|message").map((call) => call.args)

afterEach(() => {
  resetDesktopI18nForTests()
  removeFakeBridge()
  resetOsTypeForTests()
})

describe("installCli", () => {
  it("tells where the tool went", async () => {
    const bridge = installFakeBridge({ install_cli: () => "/usr/local/bin/zentil", "plugin:dialog|message": () => null })
    await installCli()
    expect(messages(bridge)).toEqual([
      {
        title: "CLI Installed",
        message: "CLI installed to /usr/local/bin/zentil\n\nRestart your terminal to use the 'zentil' command.",
      },
    ])
  })

  it("shows the native error text when the install fails", async () => {
    const bridge = installFakeBridge({
      install_cli: () => {
        throw "Permission denied (os error 13)"
      },
      "plugin:dialog|message": () => null,
    })
    await installCli()
    expect(messages(bridge)).toEqual([
      { title: "Installation Failed", message: "Failed to install CLI: Permission denied (os error 13)" },
    ])
  })
})

describe("createMenu", () => {
  it.each(["linux", "windows"] as const)("sets no menu on %s", async (os) => {
    const bridge = installFakeBridge({ "plugin:os|os_type": () => os })
    await createMenu({ updaterEnabled: true, runUpdater: () => {} })
    expect(bridge.commands()).toEqual(["plugin:os|os_type"])
  })

  it("builds the macOS menu and runs the chosen items", async () => {
    resetOsTypeForTests("macos")
    const runUpdater = vi.fn()
    const bridge = installFakeBridge({
      "plugin:menu|set_app_menu": () => null,
      kill_sidecar: () => {
        throw "Server state missing"
      },
      "plugin:process|restart": () => null,
      install_cli: () => "/usr/local/bin/zentil",
      "plugin:dialog|message": () => null,
    })
    await createMenu({ updaterEnabled: false, runUpdater })
    const items = bridge.calls.find((call) => call.command === "plugin:menu|set_app_menu")!.args!.items as MenuItem[]
    expect(items).toEqual(appMenu(t, false))
    const app = items[0] as Extract<MenuItem, { kind: "submenu" }>
    expect(app.items.filter((item) => item.kind === "item").map((item) => [item.text, item.enabled])).toEqual([
      ["Check for Updates...", false],
      ["Install CLI...", true],
      ["Reload Webview", true],
      ["Restart", true],
    ])

    bridge.calls.length = 0
    bridge.emit("menu://action", "restart")
    bridge.emit("menu://action", "install-cli")
    bridge.emit("menu://action", "check-for-updates")
    await settle()
    const order = bridge.commands()
    expect([...order].sort()).toEqual(["install_cli", "kill_sidecar", "plugin:dialog|message", "plugin:process|restart"])
    // the agent server stops first, even when it is not ours to stop
    expect(order.indexOf("kill_sidecar")).toBeLessThan(order.indexOf("plugin:process|restart"))
    expect(runUpdater).toHaveBeenCalledTimes(1)
  })

  it.each([
    [{ updaterEnabled: true }, true],
    [{ updaterEnabled: "yes" }, false],
    [undefined, false],
  ])("offers the update check by the injected switch %j", async (injected, enabled) => {
    resetOsTypeForTests("macos")
    const global = window as unknown as { __ZENTIL__?: unknown }
    global.__ZENTIL__ = injected
    const bridge = installFakeBridge({ "plugin:menu|set_app_menu": () => null })
    await createMenu({ runUpdater: () => {} })
    delete global.__ZENTIL__
    const items = bridge.calls.find((call) => call.command === "plugin:menu|set_app_menu")!.args!.items as MenuItem[]
    expect(items).toEqual(appMenu(t, enabled))
  })

  it("keeps the default menu when the system cannot be read or the menu refused", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {})
    const bridge = installFakeBridge({
      "plugin:menu|set_app_menu": () => {
        throw "no menu bar"
      },
    })
    await expect(createMenu({ updaterEnabled: true, runUpdater: () => {} })).resolves.toBeUndefined()
    // an unreadable system counts as macOS
    expect(error).toHaveBeenCalledWith("Failed to get OS type:", "Command plugin:os|os_type not found")
    expect(bridge.commands()).toContain("plugin:menu|set_app_menu")
    error.mockRestore()
  })
})
