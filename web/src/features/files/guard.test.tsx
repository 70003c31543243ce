import { cleanup, render, screen } from "@solidjs/testing-library"
import { afterEach, describe, expect, it, vi } from "vitest"
import { toast, ToastRegion } from "../../ui/toast"
import { openBehindSizeGuard } from "./file-tabs"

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
