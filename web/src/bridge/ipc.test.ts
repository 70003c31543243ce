import { afterEach, describe, expect, it } from "vitest"
import { commands } from "./commands"
import { emit, invoke, listen, once } from "./ipc"
import { createStandIn } from "./standin"

afterEach(() => {
  delete window.__ZENTIL_IPC__
})

describe("invoke", () => {
  it("rejects with a text when there is no desktop bridge", async () => {
    await expect(invoke("kill_sidecar")).rejects.toBe("The desktop bridge is not available")
  })

  it("resolves with the value and rejects with the command's error text", async () => {
    const ipc = createStandIn({
      ensure_server_ready: () => ({ url: "http://127.0.0.1:4096", password: "" }),
      get_im_status: () => {
        throw "Server not ready: boom"
      },
    })
    ipc.install()
    await expect(commands.ensureServerReady()).resolves.toEqual({ url: "http://127.0.0.1:4096", password: "" })
    await expect(commands.getImStatus()).rejects.toBe("Server not ready: boom")
    await expect(invoke("Kill_sidecar")).rejects.toBe("Command Kill_sidecar not found")
  })
})

describe("commands", () => {
  it("sends camelCase keys, and no object for commands without arguments", async () => {
    const ipc = createStandIn()
    for (const name of ["update_provider_auth", "set_default_server_url", "install_python_packages", "kill_sidecar"])
      ipc.handle(name, () => null)
    ipc.install()
    await commands.updateProviderAuth("other", "key")
    await commands.setDefaultServerUrl(null)
    await commands.installPythonPackages(["numpy"])
    await commands.killSidecar()
    expect(ipc.calls).toEqual([
      { command: "update_provider_auth", args: { providerId: "other", apiKey: "key" } },
      { command: "set_default_server_url", args: { url: null } },
      { command: "install_python_packages", args: { packages: ["numpy"] } },
      { command: "kill_sidecar", args: undefined },
    ])
  })

  it("has one method per native command, each sending the command its name spells", async () => {
    const ipc = createStandIn()
    ipc.install()
    const methods = Object.entries(commands) as [string, (...a: unknown[]) => Promise<unknown>][]
    for (const [, fn] of methods) await fn(...Array(fn.length).fill(null)).catch(() => {})
    const snake = (name: string) => name.replace(/[A-Z]/g, (c) => "_" + c.toLowerCase())
    expect(ipc.calls.map((c) => c.command)).toEqual(methods.map(([name]) => snake(name)))
  })
})

describe("events", () => {
  it("delivers emitted payloads, stops after unlisten, and once fires a single time", async () => {
    createStandIn().install()
    const seen: unknown[] = []
    const firstOnly: unknown[] = []
    const unlisten = await listen<string[]>("deep-link://new-url", (e) => seen.push(e.payload))
    await once<string[]>("deep-link://new-url", (e) => firstOnly.push(e.payload))
    await emit("deep-link://new-url", ["zentil://open-project?directory=%2Ftmp"])
    await emit("deep-link://new-url", ["zentil://second"])
    unlisten()
    await emit("deep-link://new-url", ["zentil://third"])
    expect(seen).toEqual([["zentil://open-project?directory=%2Ftmp"], ["zentil://second"]])
    expect(firstOnly).toEqual([["zentil://open-project?directory=%2Ftmp"]])
  })
})
