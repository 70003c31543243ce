import { fireEvent, render } from "@solidjs/testing-library"
import { afterEach, describe, expect, it, vi } from "vitest"
import { AppBaseProviders } from "../../app/providers"
import { PlatformProvider } from "../../context/platform"
import { createPlatform, type Platform } from "../../platform/platform"

function Broken(): never {
  throw new Error("render failed", { cause: { name: "ConfigJsonError", data: { path: "/c/zentil.json" } } })
}

function mount(overrides: Partial<Platform>) {
  const platform = { ...createPlatform({ password: () => null, serverUrl: () => null }), ...overrides } as Platform
  return render(() => (
    <PlatformProvider value={platform}>
      <AppBaseProviders>
        <Broken />
      </AppBaseProviders>
    </PlatformProvider>
  ))
}

afterEach(() => vi.restoreAllMocks())

describe("the error page", () => {
  it("replaces a tree that fails to render with the readable chain, the version and a working restart", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {})
    const restart = vi.fn(async () => {})
    const openLink = vi.fn()
    const view = mount({ restart, openLink, version: "0.1.24" })
    const details = (await view.findByRole("textbox", { hidden: true })) as HTMLTextAreaElement
    expect(details.readOnly).toBe(true)
    expect(details.value).toMatch(/^Error: render failed\n/)
    expect(details.value).toContain("Caused by:\nConfigJsonError\nConfig file at /c/zentil.json is not valid JSON(C)")
    expect(view.getByText("Something went wrong")).toBeTruthy()
    expect(view.getByText("Version: 0.1.24")).toBeTruthy()

    fireEvent.click(view.getByText("Restart"))
    expect(restart).toHaveBeenCalledTimes(1)
    fireEvent.click(view.getByText("反馈问题"))
    expect(openLink).toHaveBeenCalledWith(expect.stringMatching(/^https:\/\//))
  })

  it("checks for updates, offers the version found and updates then restarts", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {})
    let answer!: (value: { updateAvailable: boolean; version?: string }) => void
    const checkUpdate = vi.fn(() => new Promise<{ updateAvailable: boolean; version?: string }>((r) => (answer = r)))
    const calls: string[] = []
    const update = vi.fn(async () => void calls.push("update"))
    const restart = vi.fn(async () => void calls.push("restart"))
    const view = mount({ checkUpdate, update, restart })

    fireEvent.click(await view.findByText("Check for updates"))
    const checking = view.getByText("Checking...").closest("button")!
    expect(checking.disabled).toBe(true)
    answer({ updateAvailable: true, version: "0.2.0" })
    fireEvent.click(await view.findByText("Update to 0.2.0"))
    await vi.waitFor(() => expect(calls).toEqual(["update", "restart"]))
  })

  it("treats a failed check as no update and stays after a failed update", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {})
    const restart = vi.fn(async () => {})
    const view = mount({ checkUpdate: () => Promise.reject(new Error("offline")), restart })
    fireEvent.click(await view.findByText("Check for updates"))
    await view.findByText("Check for updates")
    expect(view.queryByText(/Update to/)).toBeNull()

    const failing = mount({
      checkUpdate: async () => ({ updateAvailable: true, version: "0.3.0" }),
      update: () => Promise.reject(new Error("refused")),
      restart,
    })
    fireEvent.click((await failing.findAllByText("Check for updates")).at(-1)!)
    fireEvent.click(await failing.findByText("Update to 0.3.0"))
    await new Promise((r) => setTimeout(r, 10))
    expect(restart).not.toHaveBeenCalled()
    expect(failing.getByText("Update to 0.3.0")).toBeTruthy()
  })
})
