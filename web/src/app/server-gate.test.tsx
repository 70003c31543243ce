import { fireEvent, render } from "@solidjs/testing-library"
import { describe, expect, it, vi } from "vitest"
import { LanguageProvider } from "../context/language"
import type { ServerReadyData } from "../bridge/commands"
import { errorMessage, restartApp, ServerGate } from "./server-gate"

function mount(ensureReady: () => Promise<ServerReadyData>, restart = vi.fn(async () => {})) {
  const view = render(() => (
    <LanguageProvider>
      <ServerGate ensureReady={ensureReady} restart={restart}>
        {(data) => <p data-testid="app">{`${data().url} ${data().password ?? "none"}`}</p>}
      </ServerGate>
    </LanguageProvider>
  ))
  return { view, restart }
}

describe("ServerGate", () => {
  it("shows the loading view for the whole wait, then the application with the ready data", async () => {
    let resolve!: (d: ServerReadyData) => void
    const { view } = mount(() => new Promise((r) => (resolve = r)))
    await vi.waitFor(() => expect(view.container.querySelector('[data-state="loading"] [data-component="logo-splash"]')).not.toBeNull())
    resolve({ url: "http://127.0.0.1:4096", password: null })
    expect((await view.findByTestId("app")).textContent).toBe("http://127.0.0.1:4096 none")
    expect(view.container.querySelector('[data-component="server-gate"]')).toBeNull()
  })

  it("shows every line of a failed start and restarts on request", async () => {
    const report = "Failed to spawn Zentil Server. Logs:\nline one\nline two"
    const { view, restart } = mount(() => Promise.reject(report))
    const pre = await vi.waitFor(() => {
      const el = view.container.querySelector('[data-state="failed"] pre')
      if (!el) throw new Error("not yet")
      return el
    })
    expect(pre.textContent).toBe(report)
    expect(view.container.querySelector('[data-state="failed"] [data-component="window-controls-corner"]')).not.toBeNull()
    expect(view.container.textContent).toContain("Zentil failed to start")
    fireEvent.click(view.getByText("Restart"))
    expect(restart).toHaveBeenCalledTimes(1)
  })
})

describe("ServerGate start-up errors", () => {
  it.each<[unknown, string]>([
    [
      "The agent server on port 4096 requires a password this app does not have",
      "The agent server on port 4096 requires a password this app does not have",
    ],
    [
      { name: "ConfigJsonError", data: { path: "/home/ann/.config/zentil/zentil.json", message: "Unexpected ," } },
      "ConfigJsonError\nConfig file at /home/ann/.config/zentil/zentil.json is not valid JSON(C): Unexpected ,",
    ],
  ])("reads %j in words", async (error, text) => {
    const { view } = mount(() => Promise.reject(error))
    const pre = await vi.waitFor(() => {
      const el = view.container.querySelector('[data-state="failed"] pre')
      if (!el) throw new Error("not yet")
      return el
    })
    expect(pre.textContent).toBe(text)
  })
})

describe("server gate helpers", () => {
  it.each<[unknown, string]>([
    ["plain text", "plain text"],
    [new Error("boom"), "boom"],
    [{ message: "shaped" }, "shaped"],
    [42, "42"],
    [undefined, "Unknown error"],
  ])("error %j reads %s", (error, text) => {
    expect(errorMessage(error, "Unknown error")).toBe(text)
  })

  it("restart stops the server, then relaunches, ignoring failures of either step", async () => {
    const order: string[] = []
    await restartApp({
      killSidecar: async () => {
        order.push("kill")
        throw new Error("Server state missing")
      },
      restart: async () => {
        order.push("restart")
        throw new Error("no relaunch")
      },
    })
    expect(order).toEqual(["kill", "restart"])
  })
})
