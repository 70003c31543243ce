import { cleanup, render, screen } from "@solidjs/testing-library"
import { createRoot, createSignal } from "solid-js"
import { afterEach, describe, expect, it, vi } from "vitest"
import { toast, ToastRegion } from "../../ui/toast"
import type { FileContext } from "./file-context"
import { createFileTabs, openBehindSizeGuard, type TabList } from "./file-tabs"
import { pathFromTab, tabFor } from "./paths"

afterEach(() => {
  toast.clear()
  cleanup()
})

const MiB = 1048576

describe("opening a file behind the size guard", () => {
  it("asks before a 10.1 MiB file and opens it only on 仍然预览", async () => {
    render(() => <ToastRegion />)
    const open = vi.fn()
    const sizeOf = vi.fn(async () => Math.round(10.1 * MiB))
    await openBehindSizeGuard("/home/u/proj", "logs/big.log", sizeOf, open)
    expect(sizeOf).toHaveBeenCalledWith("/home/u/proj/logs/big.log")
    expect(await screen.findByText("文件较大（10.1 MB）")).toBeTruthy()
    expect(open).not.toHaveBeenCalled()
    screen.getByText("仍然预览").click()
    expect(open).toHaveBeenCalledOnce()
  })

  it.each([
    ["a 10.0 MiB file", async () => 10 * MiB],
    ["a size that cannot be read", async () => Promise.reject(new Error("denied"))],
    ["no file-system plugin", undefined],
  ])("opens %s at once", async (_name, sizeOf) => {
    const open = vi.fn()
    await openBehindSizeGuard("", "a.txt", sizeOf as never, open)
    expect(open).toHaveBeenCalledOnce()
  })
})

describe("closing file tabs", () => {
  it("gives a file's contents back when its last tab closes, not while another tab shows it", () => {
    const root = "/home/u/proj"
    const [all, setAll] = createSignal(["file://a.ts", "file://b.ts", "context"])
    const tabs: TabList = {
      active: () => undefined,
      all,
      setActive: () => {},
      setAll,
      open: (tab) => setAll((list) => [...list, tab]),
      close: (tab) => setAll((list) => list.filter((t) => t !== tab)),
      move: () => {},
    }
    const release = vi.fn()
    const file = {
      ready: () => false,
      normalize: (p: string) => p,
      tab: (p: string) => tabFor(p, root),
      pathFromTab: (t: string) => pathFromTab(t, root),
      load: async () => {},
      release,
    } as unknown as FileContext
    createRoot((dispose) => {
      const fileTabs = createFileTabs({ tabs: () => tabs, file, directory: () => root, t: (k) => k })
      fileTabs.close("context")
      expect(release).not.toHaveBeenCalled()
      // a second form of the same file's tab is still open
      setAll((list) => [...list, "file://./a.ts"])
      fileTabs.close("file://a.ts")
      expect(release).not.toHaveBeenCalled()
      fileTabs.close("file://./a.ts")
      fileTabs.close("file://b.ts")
      expect(release.mock.calls).toEqual([["a.ts"], ["b.ts"]])
      dispose()
    })
  })
})
